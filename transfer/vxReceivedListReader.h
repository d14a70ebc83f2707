#pragma once

#include <string>
#include <vector>

struct vxListOutline;
struct vxOpenProgress;

// Reading a received list, on any thread, into the list text cached at
// uclPath and the outline of its folders; what goes wrong is left in the
// outline's log lines and, for the user, its problem.
enum class vxListKind { plain, xml };

// A plain list ("HE3\r" block) is decompressed, an XML list (bzip2) read as
// a stream and converted. A list given up meanwhile (progress stopped)
// leaves the text at uclPath alone.
void outlineReceivedList(vxListKind kind, const std::string& localPath, const std::string& uclPath,
                         const std::string& nick, vxListOutline* outline, vxOpenProgress* progress);

// A file's whole content, read with plain system calls (any thread); false,
// with a log line, when it could not be read.
bool readWholeText(const std::string& path, std::string* content, std::vector<std::string>* log);
