// The language of the console's texts. Russian is the program's own (the texts as the
// sources hold them); English comes from the message catalogue po/en.po, built into
// pelk.mo, through glibc's gettext. Only an explicit setting switches: PELK_LANG=en or a
// PELK.INI line LANG=en, never the locale.
#pragma once

#include <string>
#include <string_view>

// English (true) or Russian for the console's texts from here on.
void lang_set_english(bool english);
bool lang_english();

// PELK_LANG as given: "en" or "ru" (either case) sets the language and is true; unset
// or empty leaves it and is true; any other value leaves it and is false.
bool lang_from_env();
// Whether PELK_LANG names a language, so that it wins over PELK.INI.
bool lang_env_given();

// A console text in the run's language: with English on, its catalogue entry; the text
// itself with English off or without an entry (a missing catalogue included).
std::string lang_text(std::string_view text);

// The folder the catalogue is taken from (<folder>/en/LC_MESSAGES/pelk.mo); "" finds it
// beside the executable (build tree: locale/, installed: ../share/locale/), else under
// the install prefix.
void lang_catalogue_folder(const std::string& folder);
