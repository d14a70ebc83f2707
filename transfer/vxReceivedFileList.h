#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class kovTree;
class vxRunLoop;

// Another user's file list once received, in either form:
// - a plain list ("HE3\r" block), decompressed into listsDir + nick + ".ucl";
// - an XML list (bzip2, "files.xml.bz2"), read as a stream and converted into
//   the same list text in listsDir + nick + ".ucl", with the list's UTF-8
//   names kept and each file's hash after its size ("name|size|hash").
// Either text is parsed into a kovTree of kovDatum rows. The root ("root")
// has column 0 the ".ucl" path and column 1 "", and for a converted XML list
// the value "utf8Names" 1. A folder node has columns name and "--" and the
// values "Expandable" 1, "depth" (its files' tab count), "offset" (of the
// line after its own) and, once filled, "addedChildren" 1. A file node has
// columns name and formatted size and the 64-bit value "size". Folders are
// read at once, files of a folder only when it is first opened, from the
// ".ucl" file, which must stay in place while the tree lives. Release a tree
// with deleteAllData() and delete.
//
// Node names and column 0 are Latin-1 in both forms: a name from an XML list
// is converted (kit/vxLatin1, "?" for a character beyond Latin-1); when
// different names of one folder convert alike, the later ones are shown as
// "name (2).ext", "name (3).ext" ... (up to 100), while the same name twice
// is a duplicate and skipped, as in a plain list.
//
// In a tree from an XML list every row also has column 2, the name exactly
// as the list has it (UTF-8), and a file row column 3, its hash (base32, ""
// when the list gives none). xmlListPath() joins the names into the path by
// which the owner is asked for the file ("$ADCGET file /Share/a.mp3"). When
// every name on the way is Latin-1, that path is also the tree path ("\root\"
// dropped) converted to UTF-8 with "/" for "\", so a file queued by its tree
// path can be requested by that conversion; below a name beyond Latin-1 only
// xmlListPath() gives the right path. Names an XML list gives that the text
// cannot hold (control bytes, "|", "/", "\") are left out, with what lies
// below them and one log line.

// Reads the list at localPath (dispatching on its first bytes: "HE3\r" or
// "BZh"), caches the text for the nick and hands the tree to the shell's
// file browser (vxGlue), which then owns it. A damaged list gives the tree
// of what could be read, a log line that says why it stopped and the
// user's note (glueFileListProblem); a file that is neither form gives no
// tree, a log line and the note.
//
// With a run loop set (setReceivedListRunLoop) the list is read on a worker
// thread, so that the loop keeps running; the tree follows on the loop's
// thread once it is ready, and a list of more than a few ten thousand
// entries reports its entries read meanwhile (glueFileListProgress). A
// new list of the same user gives up one still being read. Without a loop,
// the list is read before this returns.
void openReceivedList(const char* localPath, const char* nick);

// The loop on whose thread lists opened on workers are handed over (null:
// none; lists are then read at once). Setting another, or null, stops the
// lists still being read and drops them.
void setReceivedListRunLoop(vxRunLoop* loop);
// Lists being read on workers now.
int receivedListsOpening();
// Whether a list of the nick is being read on a worker.
bool isOpeningListOf(const char* nick);

// The folders of the list text in uclPath, or null when its last line lacks
// CR LF. A second entry of the same name in one folder is skipped.
kovTree* parseFileList(const char* uclPath);

// Adds the files of a folder node, once.
void loadFolderFiles(kovTree* folder);

// The files of a folder node, in the order and under the names
// loadFolderFiles gives them, each with its size; the files of a folder not
// loaded yet are read from the list text and not added, so that a walk of
// a whole list holds no more than its folders.
void forEachFileOf(kovTree* folder,
                   const std::function<void(const char* name, int64_t size)>& each);

// What reading the files of a tree's folders from the list text needs,
// copied on the tree's thread, so that another thread may read them while
// the tree changes meanwhile (folders opened, sorted). Folders come parents
// first, in the tree's order.
struct vxListFolders {
  struct Folder {
    kovTree* node;  // for the tree's thread only
    int parent;     // an earlier folder's index; -1 at the top
    std::string name;
    int offset;
    int depth;
    // The folder's folders: node name, and the list's own name if the row
    // has one.
    std::unordered_map<std::string, std::optional<std::string>> folders;
  };
  std::string textPath;
  bool utf8Names = false;
  std::vector<Folder> folders;
};
vxListFolders copyListFolders(kovTree* root);
// The files of a copied folder, in the order and under the names
// loadFolderFiles gives them, always read from the list text. Any thread.
void forEachFileOf(const vxListFolders& list, size_t folder,
                   const std::function<void(const char* name, int64_t size)>& each);

// Adds the files of every folder below the node (the node included).
void loadAllFiles(kovTree* node);

// Whether the node's row marks it as a folder.
bool isFolderNode(kovTree* node);

// The node's path as its owner's XML list names it: "/" and the UTF-8
// names from the top folder down ("/Music/Live/a.mp3"), the form an
// "$ADCGET file" request by path takes; "/" for the root. Works for trees
// of plain lists too (their Latin-1 names converted). A new text.
char* xmlListPath(kovTree* node);

// The local name of a node to download (a new text, through the local-name
// rule): the list's own UTF-8 name when it is beyond Latin-1, else the
// node's name.
char* localNameOf(kovTree* node);

// How a file node is queued: the remote path to ask for and its local name
// (new texts). The remote path is the tree path ("Share\\a.mp3", "\\root\\"
// dropped) when that names the file; else, below a name beyond Latin-1, the
// XML list's path in UTF-8 ("/Share/<UTF-8 names>/a.mp3"), which a request
// uses as it is.
void queueNamesOf(kovTree* file, char** remotePath, char** localName);

// The content hash an XML list gives a file node (39 base32 characters,
// valid while the node lives), or null when it gives none or not a hash, as
// in a plain list.
const char* listedHashOf(kovTree* file);
