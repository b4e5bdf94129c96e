#pragma once

// The words for why something failed, and for why undo left a file alone,
// each written once for every language the programs speak. Texts are UTF-8.

#include <string>

#include "repair/error.h"
#include "repair/journal/journal.h"

namespace window_rules {

enum class Language { English, Japanese };

// The command whose journal could not be written: the English words name it.
enum class Run { Rewrite, Undo };

// Why `error` happened, from its cause and its system error; empty where the
// core does not know. Where there is a system error, English gives the
// system's own words first; Japanese has its own for those met most.
std::string CauseWords(const repair::Error& error, Language language, Run run = Run::Rewrite);

// Why undo left a file alone, or what it could not be sure of in one it
// restored, with the values the reason carries.
std::string UndoReasonWords(const repair::UndoReason& reason, Language language);

}  // namespace window_rules
