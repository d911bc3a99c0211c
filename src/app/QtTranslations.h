#pragma once

namespace zr {

// Installs Qt's own French texts (the standard context menus of edit boxes and scroll bars,
// the standard dialogs) in the running application. Every text of the program is French,
// whatever the user's locale. False when Qt's translation file is not installed (Debian's
// qt6-translations-l10n): those menus then stay in English.
bool LoadQtTranslations();

} // namespace zr
