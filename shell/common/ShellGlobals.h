#pragma once

#include <QIcon>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>

class Toolbar;
class QHeaderView;
class QTableView;
class QToolButton;
class QWidget;
class kovHashTable;

// The process-wide images, built once at start-up and released at teardown,
// and the saved window layout. Images come from the desktop's icon theme
// where it has a matching icon, and from our own artwork otherwise.

void loadGlobalImages();
void releaseGlobalImages();

// The image of a key of the named-image table ("play", "recent",
// "privateMessageSW", ...); also "vexlin", the program's own icon. A null
// icon for a key the table lacks.
QIcon namedImage(const char* key);
// The progress badges "d0" to "d6" (downloads) and "u0" to "u6" (uploads),
// 16 x 16.
QImage progressImage(bool upload, int step);
// The file icon of a key of the file-icon table: a lower-case extension or
// "EMPTY", "FOLDER", "DEFAULT". A null icon for a key the table lacks.
QIcon fileIcon(const char* key);
// The file icon for a name: the table's entry for the lower-case text after
// the last ".", or "DEFAULT".
QIcon iconForFileName(const char* name);
// An icon drawn at 16 x 16 as 4-byte RGBA pixels, ready for the Compositor.
QImage imageAt16(const QIcon& icon);

// The 22 toolbar items every window may use, each labelled with its
// identifier and showing the named image of the same key: a new table of
// 64 buckets for ToolbarDataSource::setGlobalToolbarItems.
kovHashTable* makeGlobalToolbarItems();

// Saved layout, in vxPrefs under keys made from the prefix the window
// passes. Missing values read as the defaults, values out of range are
// clamped, so a layout saved on a larger screen never puts a window off it.
void saveWindowPosition(QWidget* window, const char* prefix);
void restoreWindowPosition(QWidget* window, const char* prefix);
void saveWindowSize(QWidget* window, const char* prefix);
void restoreWindowSize(QWidget* window, const char* prefix);
void saveWindowFrame(QWidget* window, const char* prefix);
void restoreWindowFrame(QWidget* window, const char* prefix);
// Whether a frame (its size) or a column layout was ever saved under the
// prefix. A window whose own first size suits it better than the store's
// generic default restores only once there is something to restore.
bool hasSavedWindowFrame(const char* prefix);
bool hasSavedTableColumns(const char* prefix);
// The close-tab button's image: "X" while its window is key, the greyed
// "Xgrey" otherwise (the name is kept in the button's "imageName").
void showCloseTabImage(QToolButton* button, bool windowIsKey);
// The values restoreWindowPosition and restoreWindowSize apply.
QPoint savedWindowPosition(const char* prefix, const QSize& screen);
QSize savedWindowSize(const char* prefix);

// Columns are known by their identifier: the model's header data in
// kColumnIdentifierRole when it has one, else the column's model index.
constexpr int kColumnIdentifierRole = Qt::UserRole + 0x7601;
void saveTableColumns(QHeaderView* header, const char* prefix);
void restoreTableColumns(QHeaderView* header, const char* prefix);
void saveTableColumns(QTableView* table, const char* prefix);
void restoreTableColumns(QTableView* table, const char* prefix);

// The toolbar's configuration, as text under the toolbar's identifier.
// Disk trouble only prints a line; the toolbar then keeps what it shows.
void saveToolbar(Toolbar* toolbar);
// False when there was nothing to restore or it could not be applied.
bool restoreToolbar(Toolbar* toolbar);
