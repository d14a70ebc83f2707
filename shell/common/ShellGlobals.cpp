/*
 * Holds the images the windows share, and saves and restores the layout they keep between runs.
 * loadGlobalImages fills two icon tables and two arrays of progress badges; before it runs, and
 * again after releaseGlobalImages, icon lookups give null icons. The toolbar items take their
 * icons from the named images, so they are made after loading. The layout half builds keys from a
 * prefix and works on vxPrefs, which must be set before anything is saved or restored. Toolbars
 * also pass through a scratch file in supportDir.
 */
#include "ShellGlobals.h"

#include <array>
#include <cstdio>
#include <cstring>

#include <QByteArray>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QWidget>

#include "DesktopServices.h"
#include "Toolbar.h"
#include "ToolbarItem.h"
#include "WinLatinStrings.h"
#include "kovAlloc.h"
#include "kovFiles.h"
#include "kovHashTable.h"
#include "kovOwned.h"
#include "kovPreferences.h"
#include "kovStrings.h"
#include "kovValues.h"
#include "vxFolders.h"
#include "vxLog.h"
#include "vxSettingsKeys.h"

// Resources of a static library must be registered by hand.
static void registerArtwork() { Q_INIT_RESOURCE(vexlin); }

namespace {

const int kTableBuckets = 64;
const int kProgressSteps = 7;

// Key, our artwork (under :/images/), the icon theme's name for it ("" when
// only our artwork will do: badges that are drawn over file icons pixel by
// pixel must stay 16 x 16 with a transparent surround).
struct NamedImage {
  const char* key;
  const char* resource;
  const char* themeName;
};

// Two keys may share artwork and still differ by theme: connect and reconnect both fall back to
// connect_to, yet ask the theme for network-wired and view-refresh.
const NamedImage kNamedImages[] = {
    {"addToFavorites", "heartPlus", "bookmark-new"},
    {"eject", "eject", "media-eject"},
    {"fastforward", "fastforward", "media-seek-forward"},
    {"play", "play", "media-playback-start"},
    {"pause", "pause", "media-playback-pause"},
    {"stop", "stop", "media-playback-stop"},
    {"connect", "connect_to", "network-wired"},
    {"reconnect", "connect_to", "view-refresh"},
    {"transfers", "transfers", "network-transmit-receive"},
    {"settings", "prefs", "preferences-system"},
    {"help", "help", "help-browser"},
    {"download", "download", "go-down"},
    {"back", "Previous", "go-previous"},
    {"privateMessageSW", "usSW", "mail-message-new"},
    {"browse", "browseFiles", "system-file-manager"},
    {"history", "History", "document-open-recent"},
    {"recent", "History", "document-open-recent"},
    {"public", "public", "network-workgroup"},
    {"favorite", "favorites", "emblem-favorite"},
    {"pausedFile", "PausedFile", ""},
    {"network", "network3232", "network-workgroup"},
    {"identity", "Identity", "user-info"},
    {"files", "Files", "folder"},
    {"advanced", "prefs", "preferences-other"},
    {"openFolder", "ShowInFinder", "folder-open"},
    {"openFile", "OpenFile", "document-open"},
    {"moveTo", "moveTo", "go-jump"},
    {"vexlin", "vexlin", "vexlin"},
};

// Extension (or special key) and our artwork under :/images/files/.
struct FileIcon {
  const char* key;
  const char* resource;
};

const FileIcon kFileIcons[] = {
    {"mp3", "mp3"},         {"dmg", "dmg"},   {"iso", "dmg"},     {"png", "png"},
    {"gif", "gif"},         {"mpeg", "mpeg"}, {"mpg", "mpeg"},    {"avi", "avi"},
    {"sit", "sit"},         {"zip", "zip"},   {"ace", "zip"},     {"mid", "mid"},
    {"bmp", "bmp"},         {"wav", "wav"},   {"rar", "rar"},     {"html", "html"},
    {"htm", "html"},        {"txt", "txt"},   {"nfo", "txt"},     {"diz", "txt"},
    {"bin", "bin"},         {"rtf", "rtf"},   {"tar", "tar"},     {"jpeg", "jpeg"},
    {"jpg", "jpeg"},        {"mov", "mov"},   {"EMPTY", "empty"}, {"FOLDER", "folder"},
    {"DEFAULT", "default"},
};

// Each identifier is also a key of kNamedImages, where its icon comes from; one missing there
// would give an item with a null icon.
const char* const kGlobalToolbarItems[] = {
    "eject",   "fastforward", "play",       "pause",    "stop",      "addToFavorites",
    "recent",  "public",      "favorite",   "connect",  "transfers", "settings",
    "help",    "download",    "back",       "browse",   "files",     "identity",
    "network", "advanced",    "openFolder", "openFile", "moveTo",    "reconnect",
};

kovHashTable* namedImages = nullptr;
kovHashTable* fileIcons = nullptr;
std::array<QImage*, kProgressSteps> downloadProgress{};
std::array<QImage*, kProgressSteps> uploadProgress{};

QIcon artwork(const QString& path) { return QIcon(":/images/" + path + ".png"); }

QIcon themedOr(const char* themeName, const QIcon& fallback) {
  if (themeName == nullptr || themeName[0] == '\0') return fallback;
  return QIcon::fromTheme(themeName, fallback);
}

// The theme's icon for files with this extension, by their MIME type.
const char* themeNameForFileKey(const char* key, QByteArray* storage) {
  if (strcmp(key, "EMPTY") == 0) return "";
  if (strcmp(key, "FOLDER") == 0) return "folder";
  if (strcmp(key, "DEFAULT") == 0) return "unknown";
  // MatchExtension looks at the name alone, so no such file need exist: mp3 is asked as x.mp3,
  // which the MIME database knows as audio/mpeg.
  QMimeType type =
      QMimeDatabase().mimeTypeForFile(QString("x.") + key, QMimeDatabase::MatchExtension);
  // Qt gives the default type when nothing matches; the empty name makes themedOr keep our own
  // picture instead of a generic one.
  if (!type.isValid() || type.isDefault()) return "";
  *storage = type.iconName().toLatin1();
  // The pointer leads into storage, so it is good only while the caller keeps that array alive and
  // unchanged.
  return storage->constData();
}

// Taking the pointer by reference leaves the table null afterwards, so a second call does nothing,
// lookupIcon gives null icons and loadGlobalImages may run again.
void freeIconTable(kovHashTable*& table) {
  if (table == nullptr) return;
  for (void* value : kovValues(table)) delete static_cast<QIcon*>(value);
  delete table;
  table = nullptr;
}

// Returns a copy, which shares its data with the stored icon as QIcon copies do, so it stays
// usable after the tables are released.
QIcon lookupIcon(kovHashTable* table, const char* key) {
  if (table == nullptr || key == nullptr || !table->contains(key)) return QIcon();
  return *static_cast<QIcon*>(table->get(key));
}

}  // namespace

void loadGlobalImages() {
  kovAssert(namedImages == nullptr && "images are loaded once");
  // Must come first: the artwork paths below resolve only once the resource is registered.
  registerArtwork();
  namedImages = new kovHashTable(kTableBuckets);
  for (const NamedImage& image : kNamedImages) {
    namedImages->put(image.key, new QIcon(themedOr(image.themeName, artwork(image.resource))));
  }
  fileIcons = new kovHashTable(kTableBuckets);
  for (const FileIcon& icon : kFileIcons) {
    QByteArray themeName;
    const char* theme = themeNameForFileKey(icon.key, &themeName);
    fileIcons->put(icon.key,
                   new QIcon(themedOr(theme, artwork(QString("files/") + icon.resource))));
  }
  for (int i = 0; i < kProgressSteps; i++) {
    downloadProgress[i] = new QImage(QImage(QString(":/images/progress/d%1.png").arg(i))
                                         .convertToFormat(QImage::Format_RGBA8888));
    uploadProgress[i] = new QImage(QImage(QString(":/images/progress/u%1.png").arg(i))
                                       .convertToFormat(QImage::Format_RGBA8888));
  }
}

void releaseGlobalImages() {
  freeIconTable(namedImages);
  freeIconTable(fileIcons);
  for (int i = 0; i < kProgressSteps; i++) {
    delete downloadProgress[i];
    delete uploadProgress[i];
    downloadProgress[i] = uploadProgress[i] = nullptr;
  }
}

QIcon namedImage(const char* key) { return lookupIcon(namedImages, key); }

// The step must be 0 to 6, and loadGlobalImages must have run. The copy returned shares its pixels
// with the stored badge until one of them is changed.
QImage progressImage(bool upload, int step) {
  kovAssert(step >= 0 && step < kProgressSteps);
  QImage* image = upload ? uploadProgress[step] : downloadProgress[step];
  kovAssert(image != nullptr && "images are loaded");
  return *image;
}

QIcon fileIcon(const char* key) { return lookupIcon(fileIcons, key); }

// Song.MP3 becomes mp3 and finds its entry; archive.tar.gz gives gz, which has none, and takes
// DEFAULT, as does a name without a dot.
QIcon iconForFileName(const char* name) {
  kovAssert(name != NULL);
  const char* dot = strrchr(name, '.');
  if (dot != nullptr) {
    kovOwned<char> extension(copyString(dot + 1));
    toLowerASCII(extension.get());
    QIcon icon =
        fileIcons != nullptr && fileIcons->contains(extension) ? fileIcon(extension) : QIcon();
    if (!icon.isNull()) return icon;
  }
  return fileIcon("DEFAULT");
}

// An icon may give less than the size asked for, as Qt does not enlarge it. Such a picture is
// scaled to fit and centred: one of 8 x 4 becomes 16 x 8 and is drawn at (0, 4). An icon without a
// pixmap gives a fully transparent square.
QImage imageAt16(const QIcon& icon) {
  const QSize side(16, 16);
  QImage image(side, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  QPixmap pixmap = icon.pixmap(side, 1.0);
  if (!pixmap.isNull()) {
    QImage drawn = pixmap.toImage();
    drawn.setDevicePixelRatio(1.0);
    if (drawn.size() == side) return drawn.convertToFormat(QImage::Format_RGBA8888);
    QPainter painter(&image);
    QImage fitted = drawn.scaled(side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawImage((16 - fitted.width()) / 2, (16 - fitted.height()) / 2, fitted);
  }
  return image;
}

// The caller receives both the table and the items in it; no pointer to them is kept here. Without
// loaded images every item would get a null icon.
kovHashTable* makeGlobalToolbarItems() {
  kovHashTable* items = new kovHashTable(kTableBuckets);
  for (const char* identifier : kGlobalToolbarItems) {
    ToolbarItem* item = new ToolbarItem(identifier);
    item->setIcon(namedImage(identifier));
    items->put(identifier, item);
  }
  return items;
}

// Layout.

namespace {

kovPreferences* layoutPrefs() {
  kovAssert(vxPrefs != NULL);
  return vxPrefs;
}

QByteArray keyFor(const char* prefix, const char* suffix) { return QByteArray(prefix) + suffix; }

QByteArray columnKey(const char* prefix, int identifier, const char* suffix) {
  return QByteArray(prefix) + vxSettings::columnInfix + QByteArray::number(identifier) + suffix;
}

// A missing or non-numeric header value falls back to the logical index, which ties the saved keys
// to the order of the model's columns; a model that answers the role can reorder them and keep
// their layout.
int columnIdentifier(QHeaderView* header, int logical) {
  QAbstractItemModel* model = header->model();
  if (model == nullptr) return logical;
  QVariant id = model->headerData(logical, header->orientation(), kColumnIdentifierRole);
  bool ok = false;
  int value = id.toInt(&ok);
  return id.isValid() && ok ? value : logical;
}

}  // namespace

// Only the width key is looked up, so a window saved with saveWindowPosition alone does not count.
// The null default tells a missing value from a stored one.
bool hasSavedWindowFrame(const char* prefix) {
  QByteArray key = keyFor(prefix, vxSettings::windowWidthSuffix);
  return vxPrefs != nullptr && vxPrefs->getString(key.constData(), nullptr) != nullptr;
}

// The width of the column with identifier 0 stands for the whole layout, since saveTableColumns
// writes every column in one go.
bool hasSavedTableColumns(const char* prefix) {
  QByteArray key = columnKey(prefix, 0, vxSettings::columnWidthSuffix);
  return vxPrefs != nullptr && vxPrefs->getString(key.constData(), nullptr) != nullptr;
}

void showCloseTabImage(QToolButton* button, bool windowIsKey) {
  QIcon close = QIcon::fromTheme("window-close",
                                 button->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  // The grey look comes from the icon's disabled pixmap; the button's own enabled state is left
  // alone.
  button->setIcon(windowIsKey ? close : QIcon(close.pixmap(16, QIcon::Disabled)));
  button->setProperty("imageName", windowIsKey ? "X" : "Xgrey");
}

// x and y include the window's frame, as move expects; saveWindowSize stores width and height
// without it, as resize expects, so both survive a round trip.
void saveWindowPosition(QWidget* window, const char* prefix) {
  kovPreferences* prefs = layoutPrefs();
  prefs->setInt(keyFor(prefix, vxSettings::windowXSuffix).constData(), window->x());
  prefs->setInt(keyFor(prefix, vxSettings::windowYSuffix).constData(), window->y());
}

// The screen passed in sets the upper bound, so one saved value may read differently on another
// screen. A saved -40 reads as 0.
QPoint savedWindowPosition(const char* prefix, const QSize& screen) {
  kovPreferences* prefs = layoutPrefs();
  int x = prefs->getInt(keyFor(prefix, vxSettings::windowXSuffix).constData(), 0, screen.width(),
                        vxSettings::windowOriginDefault);
  int y = prefs->getInt(keyFor(prefix, vxSettings::windowYSuffix).constData(), 0, screen.height(),
                        vxSettings::windowOriginDefault);
  return QPoint(x, y);
}

void restoreWindowPosition(QWidget* window, const char* prefix) {
  window->move(savedWindowPosition(prefix, mainScreenFrame().size()));
}

void saveWindowSize(QWidget* window, const char* prefix) {
  kovPreferences* prefs = layoutPrefs();
  prefs->setInt(keyFor(prefix, vxSettings::windowWidthSuffix).constData(), window->width());
  prefs->setInt(keyFor(prefix, vxSettings::windowHeightSuffix).constData(), window->height());
}

QSize savedWindowSize(const char* prefix) {
  kovPreferences* prefs = layoutPrefs();
  int width = prefs->getInt(keyFor(prefix, vxSettings::windowWidthSuffix).constData(),
                            vxSettings::windowSizeMin, vxSettings::windowSizeMax,
                            vxSettings::windowSizeDefault);
  int height = prefs->getInt(keyFor(prefix, vxSettings::windowHeightSuffix).constData(),
                             vxSettings::windowSizeMin, vxSettings::windowSizeMax,
                             vxSettings::windowSizeDefault);
  return QSize(width, height);
}

void restoreWindowSize(QWidget* window, const char* prefix) {
  window->resize(savedWindowSize(prefix));
}

void saveWindowFrame(QWidget* window, const char* prefix) {
  saveWindowPosition(window, prefix);
  saveWindowSize(window, prefix);
}

void restoreWindowFrame(QWidget* window, const char* prefix) {
  restoreWindowPosition(window, prefix);
  restoreWindowSize(window, prefix);
}

void saveTableColumns(QHeaderView* header, const char* prefix) {
  kovPreferences* prefs = layoutPrefs();
  for (int visual = 0; visual < header->count(); visual++) {
    int logical = header->logicalIndex(visual);
    int id = columnIdentifier(header, logical);
    prefs->setInt(columnKey(prefix, id, vxSettings::columnWidthSuffix).constData(),
                  header->sectionSize(logical));
    prefs->setInt(columnKey(prefix, id, vxSettings::columnPositionSuffix).constData(), visual);
  }
}

// Columns move one after another, so a later move may shift a column that
// was placed earlier; that is how saved layouts have always been read back.
void restoreTableColumns(QHeaderView* header, const char* prefix) {
  kovPreferences* prefs = layoutPrefs();
  int count = header->count();
  QList<int> columns;
  // The order is fixed before the first move, because moves change visual indexes and walking them
  // live could visit a column twice or skip one.
  for (int visual = 0; visual < count; visual++) columns.append(header->logicalIndex(visual));
  // Starting from A B C with saved positions A 1, B 2, C 0, the moves give B A C, then A C B, then
  // C A B: A slips to 0 and is pushed back to 1.
  for (int logical : columns) {
    int id = columnIdentifier(header, logical);
    // A column without a saved position goes to the end, as count - 1 is both the default and the
    // highest position allowed.
    int position =
        prefs->getInt(columnKey(prefix, id, vxSettings::columnPositionSuffix).constData(), 0,
                      count - 1, count - 1);
    int width = prefs->getInt(columnKey(prefix, id, vxSettings::columnWidthSuffix).constData(),
                              vxSettings::columnWidthMin, vxSettings::columnWidthMax,
                              vxSettings::columnWidthDefault);
    header->moveSection(header->visualIndex(logical), position);
    // The style's minimum must not widen a narrow saved column.
    if (width < header->minimumSectionSize()) header->setMinimumSectionSize(width);
    header->resizeSection(logical, width);
  }
}

void saveTableColumns(QTableView* table, const char* prefix) {
  saveTableColumns(table->horizontalHeader(), prefix);
}

void restoreTableColumns(QTableView* table, const char* prefix) {
  restoreTableColumns(table->horizontalHeader(), prefix);
}

// Toolbars pass through a scratch file beside the other support files, so
// that a disk that cannot hold the text shows before the setting changes.

namespace {

// The identifier main gives supportDir followed by main.temp.config. Toolbars with one identifier
// would share both this path and the setting, so identifiers must differ. The caller owns the
// returned string.
char* scratchPathFor(Toolbar* toolbar) {
  kovAssert(supportDir != NULL);
  WinLatinBytes identifier = lossyWinLatinString(toolbar->identifier());
  return concat(supportDir, identifier, ".temp.config");
}

}  // namespace

// The setting is changed last, and from the bytes read back, so a failed or empty write leaves the
// former value in place. The scratch file is deleted either way.
void saveToolbar(Toolbar* toolbar) {
  kovPreferences* prefs = layoutPrefs();
  kovOwned<char> scratch(scratchPathFor(toolbar));
  vxLog(vxLogLevel::debug, "Saving Toolbar: %s", scratch.get());
  WinLatinBytes text = lossyWinLatinString(toolbar->configurationText());
  if (!replaceFileAtomically(scratch, text.get(), static_cast<int64_t>(strlen(text)))) {
    vxLog(vxLogLevel::error,
          "Couldn't save toolbar, probably out of disk space - write to file failed");
  } else {
    char* strRep = nullptr;
    int64_t len = readWholeFile(&strRep, scratch);
    kovAssert((len == ((int)strlen(strRep))) && "Toolbar data string had '\\0' chars");
    // configurationText gives at least its shown and display lines, so an empty file is never a
    // real configuration.
    if (len > 0) {
      WinLatinBytes identifier = lossyWinLatinString(toolbar->identifier());
      prefs->setString(identifier, strRep);
    } else {
      vxLog(vxLogLevel::error,
            "Couldn't save toolbar, probably out of disk space - written file was 0 bytes!");
    }
    kovFree(strRep);
  }
  deleteFile(scratch);
}

// Sends the saved text through the scratch file before the toolbar is touched. The result is true
// only if applyConfigurationText finds a line it knows.
bool restoreToolbar(Toolbar* toolbar) {
  kovPreferences* prefs = layoutPrefs();
  kovOwned<char> scratch(scratchPathFor(toolbar));
  WinLatinBytes identifier = lossyWinLatinString(toolbar->identifier());
  const char* saved = prefs->getString(identifier, "");
  bool applied = false;
  if (saved[0] == '\0') {
    vxLog(vxLogLevel::debug, "No Data For Toolbar: %s", scratch.get());
  } else {
    vxLog(vxLogLevel::debug, "Configuring Toolbar: %s", scratch.get());
    int64_t length = static_cast<int64_t>(strlen(saved));
    // The length check also catches a file that came out shorter than the text.
    if (!replaceFileAtomically(scratch, saved, length) || kovFileLength(scratch) != length) {
      vxLog(vxLogLevel::error, "Could not write toolbar data, prob out of disk space: %s",
            scratch.get());
    } else {
      char* loaded = nullptr;
      readWholeFile(&loaded, scratch);
      applied = toolbar->applyConfigurationText(stringWithWinLatinString(loaded));
      kovFree(loaded);
    }
  }
  if (kovFileExists(scratch)) deleteFile(scratch);
  return applied;
}
