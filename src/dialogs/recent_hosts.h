// The host history of the connection-parameters dialog: ".recentHosts" in the user
// client directory, one host name a line, each ended by a line feed, in the order
// added; and ".recentHostsBackup", a byte copy that exists only while the dialog is
// open, so that Cancel can give back exactly the history from before.  Files that
// cannot be opened are skipped without a message.
#pragma once

#include <string>
#include <vector>

// Copies ".recentHosts" to ".recentHostsBackup" (no backup when there is no history).
void backupRecentHosts();
// The rows of the history in file order, each without its line feed.
std::vector<std::string> loadHostlist();
// Appends the host, trimmed at both ends, when no line equals it already.
void addHostToRecentHostList(const char* host);
// Puts the backup back over the history (a failed copy removes the history), then
// removes the backup.
void restoreRecentHosts();
void removeRecentHostsBackup();
// Copies a file in 4096-byte blocks: 0, or -1 when either file cannot be opened.
int copyFile(const char* source, const char* destination);

// Test seam: the folder that stands for the user client directory (null: the
// configured one).
void recentHostsSetDirForTest(const char* dir);
