// SPDX-License-Identifier: GPL-2.0-or-later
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

// The program's texts beyond the console's own, written in Russian in the sources and
// looked up at the place they are composed: tr for a whole text, trf for a printf
// format (the catalogue's entry keeps its conversions, msgfmt checks them) filled in.
inline std::string tr(std::string_view russian) { return lang_text(russian); }
std::string trf(const char* russian_format, ...) __attribute__((format(printf, 1, 2)));

// The system's word for an errno value, in the run's language: the program's own text
// for the errors a run can meet, else strerror's.
std::string sys_error(int err);

// The folder the catalogue is taken from (<folder>/en/LC_MESSAGES/pelk.mo); "" finds it
// beside the executable (build tree: locale/, installed: ../share/locale/), else under
// the install prefix.
void lang_catalogue_folder(const std::string& folder);
