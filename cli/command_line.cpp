/*
 * Turns argv into a Settings value and tells the caller whether to go on. ReadCommandLine picks
 * the language, builds a CLI11 app whose options write straight into Settings fields, looks at the
 * first word itself, parses, and then settles the folders, the journal path and the command. The
 * language flag is shared by the whole file and must be set before the first text is chosen.
 * Settings of the app that its subcommands inherit must likewise be made before the subcommands
 * are.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <sstream>

#include "cli/output.h"
#include "cli/platform.h"
#include "repair/journal/journal.h"
#include "repair/platform/file_services.h"
#include "repair/walk/folder_scan.h"
#include "window_rules/path_text.h"

namespace cli {
namespace {

// The help and the usage errors are in the user's language.
bool g_japanese = false;

// Chooses when called, not when the text is shown: what is handed to CLI11 keeps the language that
// g_japanese had at that moment.
const char* Say(const char* english, const char* japanese) {
    return g_japanese ? japanese : english;
}

// detect and rewrite both bind to the same fields. They cannot mix, because one command line runs
// exactly one subcommand.
void AddScanOptions(CLI::App& command, Settings& settings) {
    command.add_flag("-r,--recursive", settings.recursive,
                     Say("Descend into sub-folders", "サブフォルダも調べます"));
    // The help arrays hold English at index 0 and Japanese at index 1.
    command.add_flag("--clear-attributes", settings.clearAttributes,
                     kClearAttributesHelp[g_japanese ? 1 : 0]);
    command.add_flag("-0,--null", settings.nullTerminated,
                     Say("End each listed path with NUL instead of a newline",
                         "一覧の各パスを改行ではなく NUL で終えます"));
    // Binding to a vector lets the option take several folders; required() makes an empty list a
    // usage error, so the command has at least one.
    command
        .add_option("FOLDER", settings.folders,
                    Say("Folders to scan, one after the other", "調べるフォルダ (順に調べます)"))
        ->required();
}

void AddProgressOptions(CLI::App& command, Settings& settings) {
    // Kept so that the second flag can name it in excludes(); CLI11 then refuses a line with both.
    // With neither, both fields stay false and the terminal decides.
    CLI::Option* on = command.add_flag(
        "--progress", settings.progress,
        Say("Show the progress line on standard error even where it is not a terminal",
            "標準エラー出力が端末でなくても進み具合の行を表示します"));
    command
        .add_flag("--no-progress", settings.noProgress,
                  Say("Show no progress line, where standard error is a terminal",
                      "進み具合の行を表示しません"))
        ->excludes(on);
}

void AddListOptions(CLI::App& command, Settings& settings, const char* done,
                    const char* doneJapanese) {
    // The caller's word completes the sentence: "repaired" gives "Print the full path of each file
    // repaired, once that is on storage". Japanese needs the word in front, hence a separate
    // string for it.
    command.add_flag("-v,--verbose", settings.verbose,
                     g_japanese ? std::string(doneJapanese) +
                                      "ファイルのフルパスを、記憶装置に書き込まれたあとで表示します"
                                : std::string("Print the full path of each file ") + done +
                                      ", once that is on storage");
}

// A journal named without a folder is one of the journal folder's, and only
// that: never a file of the same name where the command happens to run.
std::string JournalPath(const std::string& given, const std::string& journals) {
    // Either slash marks a path, whatever the platform. "./a" is returned as given and so reaches
    // a file in the current folder, while a plain "a" is put behind the journal folder and a
    // separator.
    if (given.find('/') != std::string::npos || given.find('\\') != std::string::npos) return given;
    return journals + repair::files::kSeparator + given;
}

// A first word that is no subcommand, with the words that say so; CLI11's
// own would be "A subcommand is required". Empty when there is none.
std::string UnknownSubcommand(const CLI::App& app, int argc, char** argv) {
    // Only the first word that is not an option is judged, since the loop returns on it either
    // way. Later words may be folders or journal names and must not be held against the list.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // "--" or an option the app itself does not know ends the search with an empty result,
        // which leaves the report to the parse.
        if (word.starts_with("-")) {
            // An option of a subcommand's, given before it, is CLI11's to name.
            if (word == "--" || app.get_option_no_throw(word) == nullptr) break;
            continue;  // the program's own options take no value
        }
        std::string names;
        // The empty filter asks for the subcommands defined. Without an argument CLI11 gives those
        // already parsed, and before the parse there are none.
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == word) return "";
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        // For "frob" this builds "unknown subcommand 'frob': it is one of detect, rewrite, undo,
        // journal (qdrfix-cli --help says more)". The names sit between two pieces because the
        // Japanese sentence goes on after them.
        std::string message = Say("unknown subcommand '", "サブコマンド '");
        message.append(word).append(Say("': it is one of ", "' はありません。"));
        message.append(names);
        return message +
               Say(" (qdrfix-cli --help says more)", " のどれかです (詳しくは qdrfix-cli --help)");
    }
    return "";
}

// CLI11's words for a wrong command line, for a Japanese user.
std::string JapaneseFailure(const CLI::App*, const CLI::Error& e) {
    // The names of options exist only inside CLI11's English text, so they are cut out of it. The
    // error's type picks the branch, and where the expected words are missing the last branch
    // shows the whole text.
    std::string what = e.what();
    // The text in front of `end`, or empty when `end` is missing or nothing precedes it: "FOLDER
    // is required" gives "FOLDER".
    const auto cut = [&](const std::string& end) {
        return what.size() > end.size() && what.ends_with(end)
                   ? what.substr(0, what.size() - end.size())
                   : std::string();
    };
    std::string line;
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !cut(" is required").empty())
        line = cut(" is required") + " を指定してください";
    else if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr)
        line = "余分な引数があります:" + what.substr(what.find(':') + 1);
    else if (const std::size_t at = what.find(" excludes ");
             dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr && at != std::string::npos)
        line = what.substr(0, at) + " と " + what.substr(at + 10) + " は同時に指定できません";
    else
        line = "コマンドラインが正しくありません: " + what;
    return line + "\n詳しくは qdrfix-cli --help を見てください。\n";
}

// CLI11 puts the description above the usage line; manuals and most tools put it below.
class UsageFirstFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        // Sub mode asks for a subcommand's entry inside another help text, which has no usage line
        // to move, so CLI11's own layout stays.
        if (mode == CLI::AppFormatMode::Sub) return Formatter::make_help(app, name, mode);
        std::string description = make_description(app);
        // Added only to a description that exists, so that a command without one gets no stray
        // gap.
        if (!description.empty()) description += '\n';
        return make_usage(app, name) + description + make_positionals(app) +
               make_groups(app, mode) + make_subcommands(app, mode) + '\n' + make_footer(app);
    }
};

// CLI11 writes to streams; the terminal gets the text through Write.
int Exit(const CLI::App& app, const CLI::Error& e) {
    std::ostringstream out, err;
    // Help and version text goes to out and error text to err. The status is CLI11's: 0 for help
    // and version, and its own number for each kind of error.
    const int status = app.exit(e, out, err);
    Write(stdout, out.str());
    Write(stderr, err.str());
    return status;
}

}  // namespace

// The options write into settings while parsing, so after a return other than -1 it may be half
// filled and should not be used. The app holds references to settings but dies with this call.
int ReadCommandLine(int argc, char** argv, Settings& settings) {
    // Comes before everything else, because the description in the app's constructor already
    // depends on it.
    g_japanese = UserReadsJapanese();
    // Both texts state the same byte offset, limit and exit statuses, so a change of behaviour has
    // to be written into each.
    CLI::App app{
        g_japanese
            ? std::string(
                  "壊れた VOMTA の .qdr データファイルを見つけて直します。バイト位置 108 の "
                  "16 ビット リトルエンディアンの値が 2 以上のファイルが不良で、直すとそこに "
                  "0 を書きます。\n\n"
                  "開けない・一覧できないフォルダ、開けない・読めないデータファイル、記憶装置"
                  "に書き込めなかった修復はエラーで、コマンドをそこで止めます。\n\n"
                  "書き替えるたびに、元に戻せるよう古い値を変更記録に残します "
                  "($XDG_STATE_HOME/qdrfix/journal、既定は ~/.local/state/qdrfix/journal、"
                  "Windows では %LOCALAPPDATA%\\qdrfix\\journal)。変更記録を書けないと"
                  "書き替えを止めます。\n\n"
                  "端末では detect、rewrite、undo が標準エラー出力に進み具合の行を表示し、"
                  "rewrite と undo は最後に結果と元に戻す方法を 1 行で示します。rewrite -v "
                  "と undo -v は書き込んだファイルを記憶装置に書き込まれたあとで一覧し、"
                  "journal show NAME は実行で何が変わったかを示します。\n\n"
                  "終了ステータス: 0 不良なし (detect)、書き替えが終わり記憶装置にある、"
                  "またはすべて元に戻した (undo)。1 detect が不良を見つけた、または undo が"
                  "そのままにしたファイルがある。2 エラーまたはコマンドラインの誤り。") +
                  kOutputHelp[1]
            : "Find and repair broken VOMTA .qdr data files: a data file is bad when the 16-bit "
              "little-endian word at byte offset 108 holds 2 or more; the repair writes 0 "
              "there.\n\n"
              "A folder that cannot be opened or listed, a data file that cannot be opened or "
              "read, "
              "and a repair that cannot be put on storage are errors: each stops the command.\n\n"
              "Each rewrite first keeps a journal of the old values, so that undo can put them "
              "back "
              "(in $XDG_STATE_HOME/qdrfix/journal, by default ~/.local/state/qdrfix/journal; on "
              "Windows in %LOCALAPPDATA%\\qdrfix\\journal). A journal that cannot be written stops "
              "the "
              "rewrite.\n\n"
              "On a terminal, detect, rewrite and undo keep a progress line on standard error, and "
              "a "
              "rewrite or an undo ends with a line that says what it did and how to undo it; "
              "rewrite -v and undo -v list each file written, once it is on storage; journal show "
              "NAME tells what a run changed.\n\n"
              "Exit status: 0 nothing bad found (detect), rewrite finished and on storage, or "
              "every "
              "file restored (undo); 1 detect found bad files, or undo left some alone; 2 an error "
              "or a "
              "wrong command line." +
                  std::string(kOutputHelp[0]),
        "qdrfix-cli"};
    if (g_japanese) {
        auto formatter = std::make_shared<UsageFirstFormatter>();
        // The first argument must be CLI11's own word exactly; a word with no label set is printed
        // as it is, in English.
        formatter->label("Usage", "使い方");
        formatter->label("OPTIONS", "オプション");
        formatter->label("SUBCOMMAND", "サブコマンド");
        formatter->label("Subcommands", "サブコマンド");
        formatter->label("Positionals", "引数");
        formatter->label("REQUIRED", "必須");
        formatter->label("Excludes", "同時に指定不可");
        app.formatter(formatter);
        // Applies only to options added from here on. The help flag was made in the app's
        // constructor, so setting it again on the next line also moves it into this group.
        app.option_defaults()->group("オプション");
        app.set_help_flag("-h,--help", "このヘルプを表示して終了します");
        app.failure_message(JapaneseFailure);
    } else {
        app.formatter(std::make_shared<UsageFirstFormatter>());
    }
    // The formatter, the option group and the failure above go before the
    // subcommands copy them.
    app.set_version_flag(
        "--version", "qdrfix-cli " QDRFIX_VERSION,
        Say("Display program version information and exit", "バージョンを表示して終了します"));
    // Before the subcommands copy it: on Windows CLI11 would take /VOMTA/data
    // for an option, and a '/' may be typed for '\\'.
    app.allow_windows_style_options(false);
    // Exactly one, which the choice of command at the end relies on. It counts the app's direct
    // subcommands only, so "journal show" is still one.
    app.require_subcommand(1);
    // Options of the whole program may also follow the subcommand.
    app.fallthrough();
    // A null text means the flag is not offered here, and settings.utf8 then stays false.
    if (kUtf8Help[0] != nullptr)
        app.add_flag("--utf8", settings.utf8, kUtf8Help[g_japanese ? 1 : 0]);

    CLI::App* detect =
        app.add_subcommand("detect", Say("List the full path of each bad file, in the order met",
                                         "不良ファイルのフルパスを見つけた順に一覧します"));
    CLI::App* rewrite = app.add_subcommand(
        "rewrite",
        Say("Reset every bad file of each folder", "各フォルダの不良ファイルをすべて書き替えます"));
    // Whatever detect accepts, rewrite accepts too, so a detect line can be run again as a rewrite
    // by changing that one word.
    AddScanOptions(*detect, settings);
    AddScanOptions(*rewrite, settings);
    rewrite->add_flag("--no-journal", settings.noJournal,
                      Say("Keep no journal of the old values, so that this rewrite cannot be "
                          "undone",
                          "古い値の変更記録を残しません (この書き替えは元に戻せません)"));
    AddListOptions(*rewrite, settings, "repaired", "書き替えた");
    CLI::App* undo = app.add_subcommand(
        "undo",
        Say("Put back the old values that a rewrite's JOURNAL holds, only into files that a "
            "rewrite of its folder would write now and that are still the ones rewritten, holding "
            "what was written; exit status 1 when some were left alone",
            "書き替えの変更記録 JOURNAL にある古い値を戻します。そのフォルダの書き替えが今書き込む"
            "ファイルで、書き替えたファイルのまま書き込んだ値を保っているものだけに戻し、そのままに"
            "したファイルがあれば終了ステータスは 1 です"));
    // Shares settings.journal with the NAME of "journal show". Both hold the word as typed until
    // JournalPath resolves it after the parse.
    undo->add_option("JOURNAL", settings.journal,
                     Say("A journal's path, or its name as listed, which is looked for in the "
                         "journal folder only",
                         "変更記録のパス、または一覧にある名前 (変更記録のフォルダだけで探します)"))
        ->required();
    undo->add_flag("--no-journal", settings.noJournal,
                   Say("Keep no journal of this undo, so that it cannot itself be undone",
                       "この取り消しの変更記録を残しません (取り消しは元に戻せません)"));
    AddListOptions(*undo, settings, "restored", "元に戻した");
    // Added by itself because AddScanOptions would also make undo demand a FOLDER.
    undo->add_flag("-0,--null", settings.nullTerminated,
                   Say("End each listed path with NUL instead of a newline",
                       "一覧の各パスを改行ではなく NUL で終えます"));
    for (CLI::App* command : {detect, rewrite, undo}) AddProgressOptions(*command, settings);
    CLI::App* journal =
        app.add_subcommand("journal", Say("List the journals kept: when, what, files, how it ended",
                                          "残した変更記録を一覧します: 日時、内容、ファイル数、"
                                          "終わり方"));
    // A subcommand of journal, which does not require one: "journal" alone lists, "journal show
    // NAME" prints one.
    CLI::App* show = journal->add_subcommand(
        "show", Say("Print what the run of journal NAME changed: when, what, who, how it ended, "
                    "and each file with its old and new value and whether it was written",
                    "変更記録 NAME の実行で何が変わったかを表示します: 日時、内容、実行者、"
                    "終わり方、各ファイルの古い値と新しい値、書き込んだかどうか"));
    show->add_option("NAME", settings.journal,
                     Say("A journal's name as listed, which is looked for in the journal folder "
                         "only, or its path",
                         "一覧にある変更記録の名前 (変更記録のフォルダだけで探します)、またはその"
                         "パス"))
        ->required();
    // show is not in the list but still accepts the option after its own name, since fallthrough
    // is inherited and passes what show does not know up to journal. The same holds for the option
    // below.
    for (CLI::App* command : {rewrite, undo, journal})
        command->add_option(
            "--journal-folder", settings.journalFolder,
            Say("Keep journals in, and look for them in, this folder instead "
                "of the default one",
                "変更記録を既定のフォルダではなくこのフォルダに置き、ここで探します"));
    for (CLI::App* command : {undo, journal})
        command
            ->add_option("--trust-journal-of", settings.trustJournalOf,
                         Say("Read journals that USER owns (for root, to undo another user's "
                             "rewrite); journals anybody else could have written are never read",
                             "USER の変更記録を読みます (root がほかの人の書き替えを元に戻すため)。"
                             "ほかの人も書き込めた変更記録は読みません"))
            ->type_name("USER");

    if (g_japanese) {
        // A subcommand's own help option and group take the words it was made with.
        for (CLI::App* command : {detect, rewrite, undo, journal, show}) {
            // For a subcommand, group() sets the heading it is listed under in its parent's help;
            // for show that is the help of journal.
            command->group("サブコマンド");
            command->set_help_flag();
            command->set_help_flag("-h,--help", "このヘルプを表示して終了します");
        }
    }

    // Runs before the parse, which would otherwise report the missing subcommand and not the word
    // that was typed. It ends with the same status as a failed parse.
    if (const std::string unknown = UnknownSubcommand(app, argc, argv); !unknown.empty()) {
        PrintError(unknown);
        return kFailed;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Help and version requests derive from ParseError in CLI11, so their handlers must stand
        // before that one, or --help would end with kFailed.
        return Exit(app, e);
    } catch (const CLI::CallForAllHelp& e) {
        return Exit(app, e);
    } catch (const CLI::CallForVersion& e) {
        return Exit(app, e);
    } catch (const CLI::ParseError& e) {
        Exit(app, e);
        // CLI11's number is dropped, because the help promises a single status for a wrong command
        // line.
        return kFailed;
    }

    for (std::string& folder : settings.folders) {
        // Quotes go first, then separators, and both before the identities are taken:
        // IdentityOfFolder and the scan have to see the final spelling.
        folder = window_rules::UnquotedPath(folder);
        // wine takes "/VOMTA/data" for a path of the host's, not of the current drive.
        repair::files::UseNativeSeparators(folder);
    }
    // Each folder once; under -r, none again inside another (by identity, not
    // by spelling), so that no file is printed or written twice.
    std::vector<std::string> once;
    for (std::string& folder : settings.folders) {
        repair::FolderId id;
        // With /a, a link to /a, and /b, the second has the identity of the first and is dropped,
        // leaving /a and /b. A folder whose identity cannot be had is kept in the list but adds
        // nothing to given, so that the command itself meets it; the two vectors may therefore
        // differ in length and must not be paired by index.
        if (repair::IdentityOfFolder(folder, id)) {
            if (std::find(settings.given.begin(), settings.given.end(), id) != settings.given.end())
                continue;
            settings.given.push_back(id);
        }
        once.push_back(std::move(folder));
    }
    settings.folders = std::move(once);
    // Has to be noted before the default is filled in, after which the two cases look alike. An
    // empty --journal-folder counts as not given.
    settings.journalFolderGiven = !settings.journalFolder.empty();
    if (!settings.journalFolderGiven) settings.journalFolder = repair::DefaultJournalFolder();
    // Needs the journal folder settled above. The field is empty for commands that name no
    // journal, and it must stay so rather than become the folder's own path.
    if (!settings.journal.empty())
        settings.journal = JournalPath(settings.journal, settings.journalFolder);
    // show is tested rather than journal, because journal counts as parsed in both of its forms;
    // what is left for the last branch is journal without show.
    if (detect->parsed())
        settings.command = Command::Detect;
    else if (rewrite->parsed())
        settings.command = Command::Rewrite;
    else if (undo->parsed())
        settings.command = Command::Undo;
    else if (show->parsed())
        settings.command = Command::ShowJournal;
    else
        settings.command = Command::ListJournals;
    // Outside the range of exit statuses, so the caller cannot take it for one.
    return -1;
}

}  // namespace cli
