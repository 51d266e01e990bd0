// The client's directories: installation, user (the current working directory at
// start, which holds "settings.jcfg"), cache (the same), the private temporary
// directory (the user name's folder inside "/tmp/.qorc") and the file-transfer cache
// ("File_Transfer" in the cache directory).
//
// Threads: written only by CONFIGinit on the GUI thread before the engine starts;
// read from every thread afterwards.
#pragma once

// Sets up every directory; non-zero on success.  Messages of failures go to
// standard error.
int CONFIGinit(const char* argv0);

const char* CONFIGgetInstallDir();
const char* CONFIGgetUserHomeDir();
const char* CONFIGgetUserCurrDir();
const char* CONFIGgetUserQORDir();
const char* CONFIGgetUserCacheDir();
const char* CONFIGgetUserTempDir();
const char* CONFIGgetFTcacheDir();
int CONFIGisSSLAvailable();
void CONFIGsetSSLAvailable(int flag);

// Test seam: the folder that stands for "/tmp" (null restores "/tmp").
void CONFIGsetTempRootForTest(const char* root);
