/*
 * Builds the Japanese messages that failures show as what(). Each function sets the given path,
 * folder or journal unchanged into a fixed sentence, so bytes that are not UTF-8 pass through as
 * they are.
 */
#include "repair/error.h"

namespace repair {

std::string OpenErrorMessage(const std::string& path) {
    return "ファイル " + path + " は開けません";
}

std::string WriteErrorMessage(const std::string& path) {
    return "ファイル " + path + " に書き込めません";
}

std::string FolderOpenErrorMessage(const std::string& folder) {
    return "フォルダ " + folder + " は開けません";
}

std::string FolderWriteErrorMessage(const std::string& folder) {
    return "フォルダ " + folder + " に書き込めません";
}

std::string JournalErrorMessage(const std::string& journal) {
    return "変更記録 " + journal + " に書き込めません";
}

std::string FolderChangedMessage(const std::string& folder) {
    return "フォルダ " + folder + " は検出の後に変わったため、書き替えませんでした";
}

}  // namespace repair
