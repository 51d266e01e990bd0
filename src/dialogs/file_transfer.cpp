#include "dialogs/file_transfer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "dialogs/transfer_files.h"
#include "dialogs/transfer_paths.h"
#include "dialogs/transfer_window.h"
#include "engine/msg_texts.h"
#include "engine/notify.h"
#include "engine/user_dirs.h"
#include "engine/xconfig.h"
#include "foundation/dir_unzip_stream.h"
#include "foundation/dir_zip_stream.h"
#include "foundation/file_stream.h"
#include "foundation/log.h"
#include "foundation/stream_writer_thread.h"
#include "foundation/wire_cursor.h"

int bFTProcessIsRunning = 0;
int FTAbortedByUser = 0;

namespace {

constexpr size_t kMaxName = 4095;

// The codes of the last message; Progress becomes the code answered.
int FTDirection = 0, FileType = 0, Action = 0, Progress = 0;
std::string szDesktopFile, szProxyFile;
int bDoNotRepeat = 0;
uint8_t buffer[kFtChunk];
int32_t rlen = 0;
std::string qorft_hostName, qorft_userName;

// The running transfer.  Its local path is fixed when it starts; the temporary file
// of a download lives beside it until the announced size arrived.
struct Transfer {
    bool active = false;
    int direction = 0;
    int filetype = 0;
    int action = 0;
    std::string target;  // the local path read or finally written
    std::string temp;    // the download's temporary file (folder for type 6), "" when none
    bool tempIsDir = false;
    bool confirmed = false;  // the user agreed to replace the target already
    void* stream = nullptr;
    uint64_t size = 0;      // announced (download) or measured (upload)
    uint64_t progress = 0;  // bytes moved so far
    // An upload reads its next chunk as soon as it sent one: the read (or the
    // folder's compression) then overlaps the chunk's way to the server and back
    // instead of following it.  The result waits here for the server's answer.
    bool haveAhead = false;
    int32_t ahead = 0;
    // A chunk is read into the request that will carry it (into `buffer` when none
    // could be made), so that it is not copied again on its way out.
    DynaBuf aheadRecord = nullptr;
    uint8_t* aheadData = nullptr;
    // A folder download unpacks its chunks on a thread of its own, so that the
    // answer, the next chunk's way and its reception overlap the unpacking.  Its
    // progress reports are shown from here (showUnpackProgress).
    std::unique_ptr<StreamWriterThread> unpacker;
};
Transfer cur;

const char* tr(const char* s) { return MsgTranslate(s); }

// notify_transfer_file with a prepared request (see EngineNotify's u.ftransfer.record).
void notifyTransfer(int direction, int filetype, int action, int progress, uint64_t filesize,
                    const char* desktop_fname, const char* proxy_fname, uint32_t datalen, const uint8_t* pdata,
                    DynaBuf record);

// The folder streams report their progress from inside a read or write, and the
// user's Abort that report runs ends the transfer there: the stream in use is then
// only taken from the transfer, and deleted once the call returned.
bool streamBusy = false;
void* retiredStream = nullptr;

void closeStream() {
    // The unpacking thread lets its chunk finish and ends before the stream goes.
    cur.unpacker.reset();
    if (!cur.stream) return;
    if (streamBusy) {
        retiredStream = cur.stream;
        cur.stream = nullptr;
        return;
    }
    mz_stream_delete(&cur.stream);
}

// A read (into `into`) or write of the transfer's stream.  When the transfer ended
// inside it, the result is MZ_STREAM_ERROR and cur.active is false.
int32_t streamIo(bool write, const void* data, int32_t len, void* into = nullptr) {
    streamBusy = true;
    int32_t n = write ? mz_stream_write(cur.stream, data, len) : mz_stream_read(cur.stream, into, len);
    streamBusy = false;
    if (retiredStream) {
        mz_stream_delete(&retiredStream);
        n = MZ_STREAM_ERROR;
    }
    return n;
}

// Removes the temporary file of a download (never the target).
void discardTemp() {
    closeStream();
    if (!cur.temp.empty()) {
        if (cur.tempIsDir) {
            RemoveDirectoryRecursive(cur.temp.c_str());
        } else {
            unlink(cur.temp.c_str());
        }
    }
    cur.temp.clear();
}

void endTransfer() {
    discardTemp();
    free(cur.aheadRecord);
    cur = Transfer{};
}

std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool badComponent(const std::string& c) { return c.empty() || c == "." || c == ".."; }

// An answer with the message's direction, type and action and its names; `record`
// (from notifyTransferRecord, `data` inside it) goes with it.
void reply(int code, uint64_t size, uint32_t datalen = 0, const uint8_t* data = nullptr, DynaBuf record = nullptr) {
    Progress = code;
    notifyTransfer(FTDirection, FileType, Action, code, size, szDesktopFile.c_str(), szProxyFile.c_str(), datalen,
                   data, record);
    if (code == FT_PD_DONE && FTDirection == 2) updateDirList(2);
}

void echo(uint64_t size) { reply(Progress, size); }

void failBox(const std::string& path, int err) {
    char text[8192];
    snprintf(text, sizeof text, "%s %s\n%s", tr("File Transfer failed:"), path.c_str(), strerror(err));
    transferAsk.message(TransferFilesDialog, GTK_MESSAGE_WARNING, text);
    bActiveTransfer = 0;
}

// The transfer a code-0 request of this side starts.  Open and print copies go into
// the file-transfer cache folder under the name's last component.
void startTransfer(int direction, int filetype, int action, const char* desktop, const char* proxy) {
    endTransfer();
    std::string target = desktop ? desktop : "";
    if (direction == 1 && (action == 1 || action == 2)) {
        std::string name = lastComponent(filetype == 0 && action == 1 && proxy ? proxy : target);
        const char* cache = CONFIGgetFTcacheDir();
        if (badComponent(name) || !cache || !*cache) return;
        std::string dir = cache;
        if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        target = dir + "/" + name;
    }
    if (target.empty() || target.size() > kMaxName) return;
    cur.active = true;
    cur.direction = direction;
    cur.filetype = filetype;
    cur.action = action;
    cur.target = target;
}

// A fresh name beside the target for a temporary file or folder.
std::string tempName(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    static std::random_device rd;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = dir + "/." + lastComponent(target) + ".part-";
    for (int i = 0; i < 8; ++i) name += kLetters[rd() % (sizeof kLetters - 1)];
    return name;
}

// Makes the temporary file beside the target: a fresh name, created exclusively, so
// that it can never be a file or link that was there before.
bool openTemp() {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = tempName(cur.target);
        void* s = file_stream_create();
        if (!s) {
            errno = ENOMEM;
            return false;
        }
        if (mz_stream_open(s, name.c_str(), MZ_OPEN_MODE_WRITE | MZ_OPEN_MODE_CREATE | FILE_STREAM_MODE_EXCLUSIVE) ==
            MZ_OK) {
            cur.stream = s;
            cur.temp = name;
            cur.tempIsDir = false;
            return true;
        }
        const int err = mz_stream_error(s);
        mz_stream_delete(&s);
        errno = err;
        if (err != EEXIST) return false;
    }
    return false;
}

// The temporary folder of a folder download, made exclusively beside the target and
// unpacked into by the unzip stream.
bool openTempFolder() {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string name = tempName(cur.target);
        if (mkdir(name.c_str(), 0775) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        cur.temp = name;
        cur.tempIsDir = true;
        void* s = kpz_dir_unzip_stream_create();
        if (!s) {
            errno = ENOMEM;
            return false;
        }
        kpz_dir_unzip_stream_set_progress_cb(s, nullptr, zip_stream_progress);
        if (mz_stream_open(s, name.c_str(), MZ_OPEN_MODE_WRITE) != MZ_OK) {
            const int err = mz_stream_error(s);
            mz_stream_delete(&s);
            errno = err > 0 ? err : EIO;
            return false;
        }
        cur.stream = s;
        try {
            cur.unpacker = std::make_unique<StreamWriterThread>(s, kpz_dir_unzip_stream_set_progress_cb);
        } catch (const std::system_error&) {
            // No thread: the chunks are unpacked here, reporting as they go.
        }
        return true;
    }
    return false;
}

// Shows the last progress report of the folder being unpacked on its own thread.
void showUnpackProgress() {
    StreamWriterThread::Report r;
    if (cur.unpacker && cur.unpacker->takeReport(&r))
        zip_stream_progress(nullptr, r.name.c_str(), r.total, r.done, r.status);
}

// A chunk of the download could not be written: the user is told, only the
// temporary file or folder goes, and 7 and 6 answer.
void downloadFailed(uint64_t size) {
    cur.unpacker.reset();
    const int err = mz_stream_error(cur.stream);
    failBox(cur.target, err ? err : EIO);
    endTransfer();
    _fileTransferProgress(nullptr, 0, 0);
    rlen = 0;
    reply(FT_PD_ABORTED, size);
}

// Puts the finished temporary folder in the target's place; the old tree (moved
// aside first, so that a failure leaves it whole) goes only once the new one is in.
int replaceFolder() {
    struct stat sb;
    if (lstat(cur.target.c_str(), &sb) != 0) return rename(cur.temp.c_str(), cur.target.c_str());
    if (!S_ISDIR(sb.st_mode)) {
        if (unlink(cur.target.c_str()) != 0) return -1;
        return rename(cur.temp.c_str(), cur.target.c_str());
    }
    const std::string aside = tempName(cur.target);
    if (rename(cur.target.c_str(), aside.c_str()) != 0) return -1;
    if (rename(cur.temp.c_str(), cur.target.c_str()) != 0) {
        const int err = errno;
        (void)rename(aside.c_str(), cur.target.c_str());
        errno = err;
        return -1;
    }
    RemoveDirectoryRecursive(aside.c_str());
    return 0;
}

// The download is complete: the temporary file (or folder) takes the target's name.
bool finishDownload() {
    int closed = MZ_OK;
    // A folder is complete only once its archive's end arrived.
    if (cur.stream && cur.tempIsDir && static_cast<kpz_dir_unzip_stream*>(cur.stream)->state != UnzipDone)
        closed = MZ_DATA_ERROR;
    if (cur.stream && closed == MZ_OK) {
        closed = mz_stream_close(cur.stream);
        if (closed == MZ_OK && mz_stream_error(cur.stream) != 0) closed = MZ_STREAM_ERROR;
    }
    closeStream();
    if (cur.temp.empty()) return true;
    const int r = closed != MZ_OK ? (errno = EIO, -1)
                  : cur.tempIsDir ? replaceFolder()
                                  : rename(cur.temp.c_str(), cur.target.c_str());
    if (r != 0) {
        const int err = errno;
        discardTemp();
        failBox(cur.target, err);
        return false;
    }
    cur.temp.clear();
    return true;
}

bool runningDownload() { return cur.active && cur.direction == 1; }
bool runningUpload() { return cur.active && cur.direction == 2; }

// ---- Flows ------------------------------------------------------------------------------

void overwriteQuestion(uint64_t size) {
    std::string name = szProxyFile;
    if (FileType == 6) {
        size_t zip = name.find(".zip");
        if (zip == std::string::npos) return;
        name.resize(zip);
    }
    const bool ok = transferAsk.overwrite(TransferFilesDialog, name.c_str(), FileType == 6);
    printf("Progress == FT_PD_NEED_OVERWRITE_CONFIRM, ret = %d path = %s bDir = %d FileType = %d\n", ok ? 1 : 0,
           name.c_str(), FileType == 6, FileType);
    if (ok) {
        reply(FT_PD_OVERWRITE_CONFIRMED, size);
        return;
    }
    updateDirList(FTDirection);
    endTransfer();
    reply(FT_PD_CANCELLED, size);
}

void downloadStart(uint64_t size) {
    if (!runningDownload() || cur.stream || (cur.action != 0 && cur.action != 1 && cur.action != 2)) {
        echo(size);
        return;
    }
    if (cur.filetype == 6) {
        if (cur.action != 0) {
            echo(size);
            return;
        }
        struct stat sb;
        if (!bDoNotRepeat && !cur.confirmed && lstat(cur.target.c_str(), &sb) == 0 &&
            !transferAsk.overwrite(TransferFilesDialog, cur.target.c_str(), 1)) {
            FTDesktopAbort(0);
            return;
        }
        cur.size = size;
        cur.progress = 0;
        if (!openTempFolder()) {
            processErrors(cur.target.c_str(), 0, strerror(errno));
            FTDesktopAbort(0);
            return;
        }
        reply(FT_PD_NEXT, size);
        return;
    }
    if (cur.action == 0 && !bDoNotRepeat) {
        struct stat sb;
        if (lstat(cur.target.c_str(), &sb) == 0 && !transferAsk.overwrite(TransferFilesDialog, cur.target.c_str(), 0)) {
            FTDesktopAbort(0);
            return;
        }
    }
    cur.size = size;
    cur.progress = 0;
    if (!openTemp()) {
        failBox(cur.target, errno);
        FTDesktopAbort(0);
        return;
    }
    reply(FT_PD_NEXT, size);
}

void downloadChunk(uint64_t size, const uint8_t* data, uint32_t datalen) {
    if (!runningDownload() || !cur.stream) {
        rlen = 0;
        reply(FT_PD_ABORTED, size);
        return;
    }
    // A chunk that cannot end the transfer is answered before it is written: writing
    // it (or inflating a folder's) then overlaps the next chunk's way from the server
    // instead of following it.  Nothing takes the target's name before the whole
    // download arrived, so a chunk that fails afterwards still leaves only the
    // temporary file or folder, which goes; the server then hears 6, and a chunk it
    // sent meanwhile finds no transfer and is answered 6 too.  The last chunk of a
    // file is answered once the file took its name, and a chunk during which the
    // user's Abort runs (it runs from the progress report) after the 7.  A folder's
    // chunks are unpacked on the transfer's own thread instead, one chunk behind.
    const bool early = bCancelTransfer != 1 &&
                       (cur.tempIsDir || cur.action != 0 || cur.progress + datalen != cur.size);
    if (cur.unpacker) {
        // A folder's chunk that fails is found two chunks later, when its unpacking
        // thread must have finished it to take this one (or at the archive's end):
        // the failure's answers then follow the answers of the chunks in between,
        // and this chunk is answered as one for no transfer.
        const int32_t failed = early ? cur.unpacker->makeRoom() : cur.unpacker->drain();
        if (failed) {
            downloadFailed(size);
            reply(FT_PD_ABORTED, size);
            return;
        }
        if (early) {
            reply(FT_PD_NEXT, size);
            cur.unpacker->hand(data, datalen);
            cur.progress += datalen;
            showUnpackProgress();
            return;
        }
        // The user's Abort is pending: the chunk is unpacked here (nothing else is in
        // hand now), the Abort runs from its progress report, then the chunk is answered.
    }
    if (early) reply(FT_PD_NEXT, size);
    const int32_t n = datalen ? streamIo(true, data, static_cast<int32_t>(datalen)) : 0;
    showUnpackProgress();
    if (!cur.active) {
        // The user's Abort ran while the chunk was written: 7 went out, the
        // temporary file or folder went; the chunk is still answered.
        if (!early) reply(FT_PD_NEXT, size);
        return;
    }
    // The unzip stream takes every byte up to the archive's end, and reports the end
    // for bytes after it.
    const bool ok = cur.tempIsDir ? (n >= 0 || n == MZ_END_OF_STREAM) : n == static_cast<int32_t>(datalen);
    if (!ok) {
        downloadFailed(size);
        return;
    }
    cur.progress += datalen;
    if (FileType != 2 && FileType != 6) _fileTransferProgress(szDesktopFile.c_str(), cur.size, cur.progress);
    if (cur.active && !cur.tempIsDir && cur.progress == cur.size && cur.action == 0 && !finishDownload()) {
        endTransfer();
        reply(FT_PD_ABORTED, size);
        return;
    }
    if (!early) reply(FT_PD_NEXT, size);
}

void downloadEnd(uint64_t size) {
    bFTProcessIsRunning = 0;
    if (runningDownload() && cur.unpacker) {
        // Every chunk is unpacked before the folder is judged complete.
        if (cur.unpacker->drain() != 0) {
            downloadFailed(size);
        } else {
            showUnpackProgress();
        }
    }
    if (!runningDownload()) {
        updateDirList(1);
        return;
    }
    if (cur.filetype == 6) _fileTransferProgress(nullptr, cur.progress, cur.progress);
    bool done = true;
    if (!cur.temp.empty()) {
        // Only a download whose every announced byte arrived replaces the target.
        if (cur.tempIsDir || cur.progress == cur.size) {
            done = finishDownload();
        } else {
            KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File transfer: %s ended after %llu of %llu bytes, not kept\n",
                                 cur.target.c_str(), static_cast<unsigned long long>(cur.progress),
                                 static_cast<unsigned long long>(cur.size));
            discardTemp();
            done = false;
        }
    }
    const int action = cur.action;
    const std::string target = cur.target;
    endTransfer();
    if (done && action == 1) {
        open_file(target.c_str());
    } else if (done && action == 2) {
        print_file(target.c_str(), 1);
    } else {
        updateDirList(1);
    }
}

// Reads the next chunk of the upload and answers with it, or with code 8 at the end.
// The upload's source cannot be opened or read: the user is told, code 6 answers.
void uploadFailed(int err, uint64_t size) {
    failBox(cur.target, err);
    printf("Failed to open file: %s \n", cur.target.c_str());
    rlen = 0;
    endTransfer();
    reply(FT_PD_ABORTED, size);
}

// Reads the next chunk into cur.aheadRecord, a request made for the current names
// (into `buffer` when it cannot be made).  The record is released when the read
// brought nothing or the transfer ended inside it.
int32_t readChunk() {
    cur.aheadRecord = notifyTransferRecord(szDesktopFile.c_str(), szProxyFile.c_str(), kFtChunk, &cur.aheadData);
    if (!cur.aheadRecord) cur.aheadData = buffer;
    const int32_t n = streamIo(false, nullptr, kFtChunk, cur.aheadData);
    if (!cur.active || n <= 0) {
        free(cur.aheadRecord);
        cur.aheadRecord = nullptr;
        cur.aheadData = nullptr;
    }
    return n;
}

// Chunks carry the measured size of the source.
void uploadNext(uint64_t size, const char* displayName) {
    rlen = cur.haveAhead ? cur.ahead : readChunk();
    cur.haveAhead = false;
    if (!cur.active) {
        // The user's Abort ran inside the read: 7 went out, nothing more is sent.
        rlen = 0;
        return;
    }
    if (rlen > 0) {
        cur.progress += static_cast<uint64_t>(rlen);
        DynaBuf record = cur.aheadRecord;
        const uint8_t* data = cur.aheadData;
        cur.aheadRecord = nullptr;
        cur.aheadData = nullptr;
        if (FileType != 2 && FileType != 6) _fileTransferProgress(displayName, cur.size, cur.progress);
        // The answer takes the chunk (and its record) along: `buffer` is free for
        // the next one.
        reply(FT_PD_DATA, cur.size, static_cast<uint32_t>(rlen), data, record);
        if (cur.stream) {
            const int32_t ahead = readChunk();
            if (cur.active) {
                cur.ahead = ahead;
                cur.haveAhead = true;
            }
        }
        return;
    }
    if (rlen < 0 && rlen != MZ_END_OF_STREAM) {
        printf("Error: m_FileSize = %lu, rlen = %d\n", static_cast<unsigned long>(cur.size), rlen);
        const int err = mz_stream_error(cur.stream);
        uploadFailed(err > 0 ? err : EIO, size);
        return;
    }
    rlen = 0;
    bFTProcessIsRunning = 0;
    if (FileType != 2 && FileType != 6) _fileTransferProgress("", cur.size, cur.progress);
    const uint64_t sent = cur.size;
    endTransfer();
    reply(FT_PD_DONE, sent);
}

// anyAction: a transfer the server started, which is sent whatever its action.
void uploadStart(uint64_t size, bool anyAction = false) {
    if (!runningUpload() || cur.stream || (Action != 0 && !anyAction)) {
        echo(size);
        return;
    }
    cur.progress = 0;
    if (cur.filetype == 6) {
        void* z = kpz_dir_zip_stream_create();
        if (z) kpz_dir_zip_stream_set_progress_cb(z, nullptr, zip_stream_progress);
        if (!z || mz_stream_open(z, cur.target.c_str(), MZ_OPEN_MODE_READ) != MZ_OK) {
            const int err = z ? mz_stream_error(z) : ENOMEM;
            if (z) mz_stream_delete(&z);
            uploadFailed(err > 0 ? err : ENOENT, size);
            return;
        }
        cur.size = 0;
        cur.stream = z;
        uploadNext(size, szDesktopFile.c_str());
        return;
    }
    void* s = file_stream_create();
    if (!s || mz_stream_open(s, cur.target.c_str(), MZ_OPEN_MODE_READ) != MZ_OK ||
        mz_stream_seek(s, 0, MZ_SEEK_END) != MZ_OK) {
        const int err = s ? mz_stream_error(s) : ENOMEM;
        if (s) mz_stream_delete(&s);
        uploadFailed(err > 0 ? err : EIO, size);
        return;
    }
    cur.size = static_cast<uint64_t>(mz_stream_tell(s));
    (void)mz_stream_seek(s, 0, MZ_SEEK_SET);
    cur.stream = s;
    uploadNext(size, szDesktopFile.c_str());
}

void uploadChunk(int code, uint64_t size) {
    if (!runningUpload() || !cur.stream) {
        if (code == FT_PD_DATA) {
            echo(size);
        } else {
            endTransfer();
            reply(FT_PD_DONE, size);
        }
        return;
    }
    uploadNext(size, code == FT_PD_NEXT ? szDesktopFile.c_str() : "");
}

void uploadEnd(uint64_t size) {
    bFTProcessIsRunning = 0;
    if (FileType == 6) {
        endTransfer();
        echo(size);
        return;
    }
    endTransfer();
    if (Action != 1 && Action != 2) updateDirList(2);
}

void serverAbort() {
    bFTProcessIsRunning = 0;
    // Only the running transfer's temporary file goes; a stray abort touches nothing.
    endTransfer();
    if (!FTAbortedByUser) _fileTransferProgress(nullptr, 0, 0);
}

void managerInformation(uint64_t size, WireCursor data) {
    FTAbortedByUser = 0;
    qorft_userName = szProxyFile;
    qorft_hostName = szDesktopFile;
    if (!data.empty()) {
        for (int i = 0; i < qorft_drivesCount; ++i) free(qorft_drivesList[i]);
        qorft_drivesCount = 0;
        while (!data.empty()) {
            const uint8_t* p = data.data();
            const void* nul = memchr(p, 0, data.remaining());
            const size_t n = nul ? static_cast<const uint8_t*>(nul) - p : data.remaining();
            if (qorft_drivesCount < kMaxDrives) {
                char* name = strndup(reinterpret_cast<const char*>(p), n);
                if (name) qorft_drivesList[qorft_drivesCount++] = name;
            } else if (qorft_drivesCount == kMaxDrives) {
                KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File transfer: drives past %d dropped\n", kMaxDrives);
                ++qorft_drivesCount;
            }
            (void)data.skip(nul ? n + 1 : n);
        }
        if (qorft_drivesCount > kMaxDrives) qorft_drivesCount = kMaxDrives;
    }
    Progress = FT_PD_MANAGER_OPEN;
    notify_transfer_file(FTDirection, FileType, Action, FT_PD_MANAGER_OPEN, size, szDesktopFile.c_str(),
                         szProxyFile.c_str(), 0, nullptr);
    runDialog(nullptr);
}

// A value of the session configuration as a number: a number, true/false, or a
// text holding a decimal number; def when absent or of another kind.
int configInt(const char* key, int def) {
    const XconfigTree root = XCONFIGroot();
    const cJSON* item = root ? cJSON_GetObjectItemCaseSensitive(root.get(), key) : nullptr;
    if (!item) return def;
    if (cJSON_IsBool(item)) return cJSON_IsTrue(item) ? 1 : 0;
    if (cJSON_IsNumber(item)) return item->valueint;
    if (cJSON_IsString(item) && item->valuestring) return atoi(item->valuestring);
    return def;
}

// A local path the server names must say exactly where it leads: absolute, with no
// empty, "." or ".." component.
bool soundLocalPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t at = 1;
    for (;;) {
        const size_t next = path.find('/', at);
        if (badComponent(path.substr(at, next == std::string::npos ? std::string::npos : next - at))) return false;
        if (next == std::string::npos) return true;
        at = next + 1;
    }
}

// Refuses a local name of the server that is not a sound path.
bool refuseUnsoundPath(const std::string& path) {
    if (soundLocalPath(path)) return false;
    KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File transfer: the server named the local path \"%s\", refused\n",
                         path.c_str());
    processErrors(path.c_str(), 0, tr("The local path must be absolute, without \".\" or \"..\" in it."));
    FTDesktopAbort(0);
    return true;
}

// The user's consent to a transfer the server started ("_Yes").
bool consent(const char* text) { return transferAsk.question(TransferFilesDialog, text, false); }

bool insecureTransfers() { return configInt("InsecureAutomaticFileTransfer", 0) == 1; }

void remoteDownload(uint64_t size) {
    const bool openRequest = Action == 1 && FileType == 0;
    const bool pick = !openRequest && szDesktopFile == "?";
    std::string text;
    char buf[16384];
    if (openRequest) {
        if (!insecureTransfers() && configInt("PromptToOpenRemoteFile", 1) != 0) {
            snprintf(buf, sizeof buf,
                     tr("A request has been initiated remotely to open remote file:\n %s. Do you want to allow this "
                        "action?"),
                     szProxyFile.c_str());
            if (!consent(buf)) {
                FTDesktopAbort(0);
                return;
            }
        }
    } else {
        if (!pick) {
            if (refuseUnsoundPath(szDesktopFile)) return;
            const size_t slash = szDesktopFile.rfind('/');
            const std::string dir = slash == 0 ? std::string("/") : szDesktopFile.substr(0, slash);
            struct stat sb;
            if (stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
                processErrors(dir.c_str(), FileType == 6 ? 1 : 0,
                              tr(FileType == 6 ? "Directory does not exist." : "File does not exist."));
                FTDesktopAbort(0);
                return;
            }
        }
        if (!insecureTransfers()) {
            if (pick && FileType == 6) {
                snprintf(buf, sizeof buf,
                         tr("A request has been initiated remotely to transfer remote directory:\n %s. Do you want "
                            "to allow this action?"),
                         szProxyFile.c_str());
            } else if (pick) {
                snprintf(buf, sizeof buf,
                         tr("A request has been initiated remotely to transfer remote file:\n %s.  Do you want to "
                            "allow this action?"),
                         szProxyFile.c_str());
            } else if (FileType == 6) {
                snprintf(buf, sizeof buf,
                         tr("A request has been initiated remotely to transfer remote directory:\n %s to local "
                            "directory: %s. Do you want to allow this action?"),
                         szProxyFile.c_str(), szDesktopFile.c_str());
            } else {
                snprintf(buf, sizeof buf,
                         tr("A request has been initiated remotely to transfer remote file:\n %s to local file: %s. "
                            "Do you want to allow this action?"),
                         szProxyFile.c_str(), szDesktopFile.c_str());
            }
            if (!consent(buf)) {
                FTDesktopAbort(0);
                return;
            }
        }
    }
    if (CheckFileSizeLimit(size, szDesktopFile.c_str(), FileType == 6)) {
        FTDesktopAbort(0);
        return;
    }
    if (pick) {
        const char* home = CONFIGgetUserHomeDir();
        if (!home || !*home) home = getenv("HOME");
        std::string chosen = transferAsk.saveAs(nullptr, home ? home : "/", lastComponent(szProxyFile).c_str());
        if (chosen.empty()) {
            FTDesktopAbort(0);
            return;
        }
        if (chosen.size() > kMaxName) chosen.resize(kMaxName);
        szDesktopFile = chosen;
        bDoNotRepeat = 1;
    }
    startTransfer(1, FileType, Action, szDesktopFile.c_str(), szProxyFile.c_str());
    // A copy to open or print needs a usable name, and a folder arrives only as a
    // plain download: anything else is stopped rather than left half started.
    if (!cur.active || (FileType == 6 && Action != 0)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File transfer: the server's request for %s cannot be carried out\n",
                             szProxyFile.c_str());
        FTDesktopAbort(0);
        return;
    }
    bFTProcessIsRunning = 1;
    downloadStart(size);
}

void remoteUpload(uint64_t size) {
    if (refuseUnsoundPath(szDesktopFile)) return;
    if (!insecureTransfers()) {
        char buf[8192];
        snprintf(buf, sizeof buf,
                 FileType == 6 ? tr("A request has been initiated remotely to transfer local directory: %s to a remote "
                                    "location. Do you want to allow this action?")
                               : tr("A request has been initiated remotely to transfer local file: %s to a remote "
                                    "location. Do you want to allow this action?"),
                 szDesktopFile.c_str());
        if (!consent(buf)) {
            FTDesktopAbort(0);
            return;
        }
    }
    if (FileType == 6) {
        struct stat sb;
        if (stat(szDesktopFile.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
            processErrors(szDesktopFile.c_str(), 1, tr("Directory does not exist."));
            FTDesktopAbort(0);
            return;
        }
    }
    bFTProcessIsRunning = 1;
    startTransfer(2, FileType, Action, szDesktopFile.c_str(), szProxyFile.c_str());
    if (FileType != 6) {
        // A folder's size is not measured: it travels through the folder zip stream.
        void* s = file_stream_create();
        int64_t length = -1;
        if (s && mz_stream_open(s, szDesktopFile.c_str(), MZ_OPEN_MODE_READ) == MZ_OK &&
            mz_stream_seek(s, 0, MZ_SEEK_END) == MZ_OK)
            length = mz_stream_tell(s);
        const int err = s ? mz_stream_error(s) : ENOMEM;
        if (s) mz_stream_delete(&s);
        if (length < 0) {
            failBox(szDesktopFile, err > 0 ? err : EIO);
            printf("Failed to open stream: %s \n", szDesktopFile.c_str());
            FTDesktopAbort(0);
            return;
        }
        if (length == 0 && Action != 0) {
            endTransfer();
            bFTProcessIsRunning = 0;
            echo(size);
            return;
        }
        if (length > 0 && CheckFileSizeLimit(static_cast<uint64_t>(length), szDesktopFile.c_str(), 0)) {
            FTDesktopAbort(0);
            return;
        }
    }
    uploadStart(size, true);
}

void setLabel(const char* text) {
    if (labelProgress) gtk_label_set_text(GTK_LABEL(labelProgress), text);
}

}  // namespace

// ---- Requests ---------------------------------------------------------------------------

void notify_transfer_file(int direction, int filetype, int action, int progress, uint64_t filesize,
                          const char* desktop_fname, const char* proxy_fname, uint32_t datalen, const uint8_t* pdata) {
    notifyTransfer(direction, filetype, action, progress, filesize, desktop_fname, proxy_fname, datalen, pdata, nullptr);
}

namespace {

void notifyTransfer(int direction, int filetype, int action, int progress, uint64_t filesize,
                    const char* desktop_fname, const char* proxy_fname, uint32_t datalen, const uint8_t* pdata,
                    DynaBuf record) {
    if (progress == FT_PD_START && desktop_fname && *desktop_fname)
        startTransfer(direction, filetype, action, desktop_fname, proxy_fname);
    EngineNotify n{};
    n.type = GUI_TRANSFER_FILE;
    n.u.ftransfer.direction = direction;
    n.u.ftransfer.filetype = filetype;
    n.u.ftransfer.action = action;
    n.u.ftransfer.progress = progress;
    n.u.ftransfer.filesize = filesize;
    n.u.ftransfer.desktop_fname = desktop_fname ? desktop_fname : "";
    n.u.ftransfer.proxy_fname = proxy_fname ? proxy_fname : "";
    n.u.ftransfer.datalen = datalen;
    n.u.ftransfer.pdata = pdata;
    n.u.ftransfer.record = record;
    engine_notify(&n);
    if (progress == FT_PD_START) bActiveTransfer = 1;
    if (progress == FT_PD_CANCELLED || progress == FT_PD_DONE) bActiveTransfer = 0;
    if (!bFTProcessIsRunning) bActiveTransfer = 0;
}

}  // namespace

void notify_remote_files_list(const char* remoteFileDir) {
    EngineNotify n{};
    n.type = GUI_GET_REMOTE_LIST;
    n.u.getdir.option = 0;
    n.u.getdir.remote_dir = remoteFileDir ? remoteFileDir : (currentRemoteFileDir ? currentRemoteFileDir : "");
    engine_notify(&n);
}

void notify_proxy_rename_file(const char* szSourceFile, const char* szDestFile) {
    EngineNotify n{};
    n.type = GUI_PROXY_RENAME_FILE;
    n.u.rename_file.source_file = szSourceFile ? szSourceFile : "";
    n.u.rename_file.dest_file = szDestFile ? szDestFile : "";
    engine_notify(&n);
}

void notify_proxy_delete_file(const char* szFilename) {
    EngineNotify n{};
    n.type = GUI_FILE_DELETE;
    n.u.filename = szFilename ? szFilename : "";
    engine_notify(&n);
}

// ---- The transfer messages --------------------------------------------------------------

void processProxyFTreply(const uint8_t* data, size_t len) {
    WireCursor c(data, len);
    uint8_t direction, filetype, action, progress;
    uint64_t size;
    uint32_t localLen, remoteLen, dataLen;
    if (!c.u8(&direction) || !c.u8(&filetype) || !c.u8(&action) || !c.u8(&progress) || !c.u64(&size) ||
        !c.u32(&localLen) || !c.u32(&remoteLen) || !c.u32(&dataLen)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File transfer: a message of %zu bytes is too short\n", len);
        return;
    }
    FTDirection = direction;
    FileType = filetype;
    Action = action;
    Progress = progress;
    if (localLen > kMaxName || remoteLen > kMaxName) {
        printf("File name lenth is too long, Aborting ..\n");
        return;
    }
    WireCursor local, remote, body;
    if (!c.sub(&local, localLen) || !c.sub(&remote, remoteLen) || !c.sub(&body, dataLen)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING,
                             "File transfer: a message's lengths (%u, %u, %u) run past its %zu bytes, dropped\n",
                             localLen, remoteLen, dataLen, len);
        return;
    }
    szDesktopFile.assign(reinterpret_cast<const char*>(local.data()), localLen);
    szProxyFile.assign(reinterpret_cast<const char*>(remote.data()), remoteLen);
    // Names are texts: anything after an embedded NUL is not part of them.
    szDesktopFile.resize(strnlen(szDesktopFile.c_str(), szDesktopFile.size()));
    szProxyFile.resize(strnlen(szProxyFile.c_str(), szProxyFile.size()));
    bDoNotRepeat = 0;
    rlen = 0;

    switch (progress) {
    case FT_PD_NEED_OVERWRITE_CONFIRM: overwriteQuestion(size); break;
    case FT_PD_READY:
        if (direction == 1) {
            downloadStart(size);
        } else if (direction == 2) {
            uploadStart(size);
        } else {
            echo(size);
        }
        break;
    case FT_PD_DATA:
        if (direction == 1) {
            downloadChunk(size, body.data(), dataLen);
        } else if (direction == 2) {
            uploadChunk(progress, size);
        } else {
            echo(size);
        }
        break;
    case FT_PD_NEXT:
        if (direction == 2) {
            uploadChunk(progress, size);
        } else {
            echo(size);
        }
        break;
    case FT_PD_ABORTED: serverAbort(); break;
    case FT_PD_DONE:
        if (direction == 1) {
            downloadEnd(size);
        } else if (direction == 2) {
            uploadEnd(size);
        } else {
            bFTProcessIsRunning = 0;
        }
        break;
    case FT_PD_MANAGER_INFO: managerInformation(size, body); break;
    case FT_PD_REMOTE_REQUEST:
        if (direction == 1) {
            remoteDownload(size);
        } else if (direction == 2) {
            remoteUpload(size);
        } else {
            echo(size);
        }
        break;
    case FT_PD_NONE: break;
    default: echo(size); break;  // 0, 2, 7, 12 and above
    }
}

void FTDesktopAbort(int) {
    FTAbortedByUser = 1;
    bFTProcessIsRunning = 0;
    // Whatever was asked, only the temporary file of a download goes: the target is
    // replaced only by a complete download.
    const int direction = FTDirection;
    endTransfer();
    Progress = FT_PD_CANCELLED;
    notify_transfer_file(FTDirection, FileType, Action, FT_PD_CANCELLED, 0, szDesktopFile.c_str(),
                         szProxyFile.c_str(), 0, nullptr);
    bActiveTransfer = 0;
    // The window refreshes that side and starts the next queued transfer, if any.
    updateDirList(direction);
}

void _fileTransferProgress(const char* filename, uint64_t Filesize, uint64_t Received) {
    if (bFTProcessIsRunning) return;
    char text[512];
    const bool open = TransferFilesDialog != nullptr;
    auto finish = [&]() {
        if (open) {
            snprintf(text, sizeof text, "%s:   %s", tr("Transfer progress"), tr("Finished"));
            setLabel(text);
            if (btnAbort) gtk_widget_set_sensitive(btnAbort, FALSE);
        }
        bActiveTransfer = 0;
    };
    if (bCancelTransfer == 1 || (!filename && Filesize == 0 && Received == 0)) {
        const bool byServer = !filename && Filesize == 0 && !bCancelTransfer;
        FTDesktopAbort(1);
        if (open) {
            snprintf(text, sizeof text, "%s:   %s", tr("Transfer progress"), tr("Aborted"));
            setLabel(text);
            if (pbar_file) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(pbar_file), 0.0);
            if (btnAbort) gtk_widget_set_sensitive(btnAbort, FALSE);
        }
        printf("Transfer aborted\n");
        if (byServer) {
            transferAsk.message(TransferFilesDialog, GTK_MESSAGE_WARNING, tr("File Transfer aborted by proxy"));
        }
        bActiveTransfer = 0;
        bCancelTransfer = 0;
        if (open) populateLocalList();
        return;
    }
    if (Filesize == 0 && Received == 0) {
        if (open) {
            snprintf(text, sizeof text, " %s:  %d%%  (%ld %s %ld)", tr("Transfer progress"), 100, 0L, tr("of"), 0L);
            setLabel(text);
            if (pbar_file) {
                gtk_progress_bar_set_text(GTK_PROGRESS_BAR(pbar_file), filename);
                gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(pbar_file), 1.0);
            }
        }
        finish();
        return;
    }
    const int percent = Filesize ? static_cast<int>(static_cast<double>(Received) * 100.0 / static_cast<double>(Filesize)) : 100;
    if (open) {
        if (Received < Filesize && btnAbort) gtk_widget_set_sensitive(btnAbort, TRUE);
        snprintf(text, sizeof text, " %s:  %d%%  (%ld %s %ld)", tr("Transfer progress"), percent,
                 static_cast<long>(Received), tr("of"), static_cast<long>(Filesize));
        setLabel(text);
        if (pbar_file) {
            gtk_progress_bar_set_text(GTK_PROGRESS_BAR(pbar_file), filename ? filename : "");
            double f = percent / 100.0;
            gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(pbar_file), f > 1.0 ? 1.0 : f);
        }
    }
    if (Received == Filesize) finish();
}

void zip_stream_progress(void*, const char* filename, uint64_t size, uint64_t progress, int32_t) {
    _fileTransferProgress(filename, size, progress);
}

void processErrors(const char* fName, int oper, const char* error) {
    char text[8192];
    if (oper == 1 || oper == 3) {
        snprintf(text, sizeof text, "%s:\n%s", fName ? fName : "", error ? error : "");
    } else {
        snprintf(text, sizeof text, "%s %s\n%s", tr("File Transfer failed:"), fName ? fName : "", error ? error : "");
    }
    transferAsk.message(TransferFilesDialog, GTK_MESSAGE_WARNING, text);
    bActiveTransfer = 0;
}

void fileTransferSessionEnded() {
    bFTProcessIsRunning = 0;
    endTransfer();
    bActiveTransfer = 0;
}

// ---- Listings and reports ---------------------------------------------------------------

void populate_transfer_files_list(const uint8_t* data, size_t len) {
    WireCursor c(data, len);
    uint64_t size = 0;
    uint32_t n = 0;
    uint8_t kind = 0;
    if (len == 0) {
        populateList();
        return;
    }
    WireCursor text;
    if (!c.u64(&size) || !c.u32(&n) || !c.u8(&kind) || !c.sub(&text, n)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File transfer: a listing entry of %zu bytes is malformed, dropped\n", len);
        return;
    }
    if (size == 0 && n == 0) {
        populateList();
        return;
    }
    std::string t(reinterpret_cast<const char*>(text.data()), n);
    t.resize(strnlen(t.c_str(), t.size()));
    if (kind == 2) {
        char* dir = strdup(t.c_str());
        if (!dir) return;
        free(currentRemoteFileDir);
        currentRemoteFileDir = dir;
        ftLocationsSetRemote(dir);
        return;
    }
    const size_t us = t.find('_');
    if (us == std::string::npos) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File transfer: a listing entry without a time, skipped\n");
        return;
    }
    const std::string name = t.substr(us + 1);
    // A name is one component: one holding '/' or naming the folder itself is dropped.
    if (name.empty() || name == "." || name.find('/') != std::string::npos) return;
    const uint32_t mtime = static_cast<uint32_t>(strtoul(t.substr(0, us).c_str(), nullptr, 10));
    TransferFile* f;
    if (name == "..") {
        f = transferFileNew(name.c_str(), mtime, "", keUp);
    } else if (kind == 1) {
        f = transferFileNew(name.c_str(), mtime, "", keDir);
    } else {
        char sz[32];
        snprintf(sz, sizeof sz, "%d KB", size ? static_cast<int>(size / 1024 + 1) : 0);
        f = transferFileNew(name.c_str(), mtime, sz, static_cast<TransferFileType>(kind));
    }
    if (!f) return;
    if (f->m_eType == keUp) {
        PLIST_AddToFront(&filesList, f);
    } else {
        PLIST_AddToEnd(&filesList, f);
    }
}

void ft_status_report(const uint8_t* data, size_t len) {
    WireCursor c(data, len);
    uint8_t oper = 0, status = 0;
    uint32_t a = 0, m = 0;
    WireCursor name, msg;
    if (!c.u8(&oper) || !c.u8(&status) || !c.u32(&a) || !c.u32(&m) || !c.sub(&name, a) || !c.sub(&msg, m)) {
        KpzUtilLogWriteTyped(KPZ_LOG_WARNING, "File transfer: a status report of %zu bytes is malformed, dropped\n", len);
        return;
    }
    if (status == 0 || a == 0 || m == 0) return;
    std::string fname(reinterpret_cast<const char*>(name.data()), a);
    std::string errmsg(reinterpret_cast<const char*>(msg.data()), m);
    fname.resize(strnlen(fname.c_str(), fname.size()));
    errmsg.resize(strnlen(errmsg.c_str(), errmsg.size()));
    printf("operation = %d status = %d fname = %s errmsg = %s \n", oper, status, fname.c_str(), errmsg.c_str());
    if (oper == 0 || oper == 1) bFTProcessIsRunning = 0;
    std::string text;
    char buf[16384];
    if (oper == 4) {
        snprintf(buf, sizeof buf, "%s: \n%s", fname.c_str(), errmsg.c_str());
    } else {
        snprintf(buf, sizeof buf, "%s %s \n%s", tr("File Transfer failed:"), fname.c_str(), errmsg.c_str());
    }
    transferAsk.message(TransferFilesDialog, GTK_MESSAGE_WARNING, buf);
    if (oper == 4) notify_remote_files_list("");
    bActiveTransfer = 0;
}

// ---- State read by the main window --------------------------------------------------------

int fileTransferRunning() { return bFTProcessIsRunning; }
int fileTransferHostKnown() { return qorft_hostName.empty() ? 0 : 1; }
void fileTransferClearActive() { bActiveTransfer = 0; }
void fileTransferForgetNames() {
    qorft_hostName.clear();
    qorft_userName.clear();
}
void fileTransferOverwriteConfirmed() {
    if (cur.active) cur.confirmed = true;
}
void fileTransferForgetRemoteDir() {
    free(currentRemoteFileDir);
    currentRemoteFileDir = nullptr;
}
const char* fileTransferHostName() { return qorft_hostName.c_str(); }
const char* fileTransferUserName() { return qorft_userName.c_str(); }

void fileTransferResetForTest() {
    endTransfer();
    FTDirection = FileType = Action = Progress = 0;
    szDesktopFile.clear();
    szProxyFile.clear();
    bDoNotRepeat = 0;
    rlen = 0;
    bFTProcessIsRunning = 0;
    FTAbortedByUser = 0;
    bActiveTransfer = 0;
    bCancelTransfer = 0;
    qorft_hostName.clear();
    qorft_userName.clear();
    for (int i = 0; i < qorft_drivesCount; ++i) free(qorft_drivesList[i]);
    qorft_drivesCount = 0;
    transferFileListClear(&filesList);
    fileTransferForgetRemoteDir();
}
