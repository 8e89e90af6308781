// The platform layer on Windows. Names arrive in UTF-8 and go to the system in UTF-16, as
// absolute `\\?\` paths where they are too long for the classic 260-character limit; failures
// are told through errno, so that messages read as on POSIX.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>
// After windows.h:
#include <malloc.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform.h"

namespace {

int errno_from(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CANNOT_MAKE:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        default:
            return EIO;
    }
}

// Sets errno from the last Windows error; returns `result` for a one-line failure path.
template <typename T>
T fail_with_last_error(T result) {
    errno = errno_from(GetLastError());
    return result;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string narrow(const wchar_t* text, size_t size) {
    if (size == 0) return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

// Below this many characters a full path works without the prefix everywhere (248 for a
// folder, the file names in it shorter still); at and above it the prefix is needed.
constexpr size_t classic_path_limit = 240;

// The UTF-16 name of `path` for the system. Paths whose full form is short enough stay as typed,
// so that the classic rules still hold for them (`NUL`, `CON.RES` are devices); longer ones
// become `\\?\C:\...` or `\\?\UNC\server\share\...`, which lift the length limit.
std::wstring wide_path(const std::string& path) {
    std::wstring wide = widen(path);
    if (starts_with(wide, L"\\\\?\\") || starts_with(wide, L"\\\\.\\")) return wide;
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0 || needed < classic_path_limit) return wide;
    std::wstring full(needed, L'\0');
    const DWORD n = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (n == 0 || n >= needed) return wide;
    full.resize(n);
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\")) return full;
    if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Whole disks and volumes: their length and sector size, so that reads past the end give 0,
// as on a file, and never an error.
struct device_entry {
    HANDLE handle;
    uint64_t size;
};
std::mutex devices_lock;
std::vector<device_entry> devices;

bool device_size(HANDLE handle, uint64_t& size) {
    std::lock_guard<std::mutex> hold(devices_lock);
    for (const device_entry& device : devices) {
        if (device.handle == handle) {
            size = device.size;
            return true;
        }
    }
    return false;
}

// Opens `wide` (a whole disk or volume) as a device: its length from the driver, reads in
// whole sectors.
bool measure_device(HANDLE handle, input_file& file) {
    GET_LENGTH_INFORMATION length{};
    DWORD got = 0;
    if (!DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length,
                         &got, nullptr)) {
        return false;
    }
    file.size = static_cast<uint64_t>(length.Length.QuadPart);
    DISK_GEOMETRY geometry{};
    file.read_alignment = 4096;  // a multiple of every sector size in use
    if (DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                        sizeof geometry, &got, nullptr) &&
        geometry.BytesPerSector >= 512 && geometry.BytesPerSector <= 4096 &&
        (geometry.BytesPerSector & (geometry.BytesPerSector - 1)) == 0) {
        file.read_alignment = geometry.BytesPerSector;
    }
    std::lock_guard<std::mutex> hold(devices_lock);
    devices.push_back({handle, file.size});
    return true;
}

file_identity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
    file_identity identity;
    identity.device = info.dwVolumeSerialNumber;
    identity.inode = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    identity.known = true;
    return identity;
}

HANDLE as_handle(os_file file) {
    return reinterpret_cast<HANDLE>(file);
}

os_file from_handle(HANDLE handle) {
    return reinterpret_cast<os_file>(handle);
}

bool status_at(const std::string& path, file_status& status, bool follow) {
    const std::wstring wide = wide_path(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail_with_last_error(false);
    status = file_status{};
    status.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    if (!follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        status.kind = file_kind::symlink;
        return true;
    }
    status.kind =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_kind::directory : file_kind::regular;
    // No access asked for: this only reads the file's identity, whoever holds it open.
    HANDLE handle =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // A symlink whose target is missing: as for stat, nothing is there.
        if (follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return fail_with_last_error(false);
        }
        return true;
    }
    switch (GetFileType(handle)) {
        case FILE_TYPE_DISK:
            break;
        case FILE_TYPE_CHAR:
            status.kind = file_kind::character_device;
            break;
        case FILE_TYPE_PIPE:
            status.kind = file_kind::fifo;
            break;
        default:
            status.kind = file_kind::other;
            break;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info)) status.identity = identity_of(info);
    CloseHandle(handle);
    return true;
}

// --- interrupts

void (*interrupt_cleanup)() = nullptr;
HANDLE main_thread = nullptr;
// The console's settings as they were before the run changed them, given back at the end.
UINT console_output_code_page = 0;  // 0 when unchanged
HANDLE error_console = nullptr;     // set when its mode was changed
DWORD error_console_mode = 0;

void restore_console() {
    if (console_output_code_page != 0) SetConsoleOutputCP(console_output_code_page);
    if (error_console != nullptr) SetConsoleMode(error_console, error_console_mode);
}

void restore_console_at_exit() {
    static bool registered = false;
    if (!registered) std::atexit(restore_console);
    registered = true;
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    // The handler runs on a thread of its own. The main thread is stopped first, so that it
    // cannot start a new temporary after the cleanup; GetThreadContext waits until it has.
    if (main_thread != nullptr && SuspendThread(main_thread) != static_cast<DWORD>(-1)) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        GetThreadContext(main_thread, &context);
    }
    if (interrupt_cleanup != nullptr) interrupt_cleanup();
    restore_console();
    // What Windows gives a console program ended by Ctrl-C; stdio is not flushed, as on POSIX.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

// A buffer of its own for the handler, which must not allocate: the stopped main thread may
// hold the heap's lock.
wchar_t interrupt_name[max_path_bytes + 8];
wchar_t interrupt_full_name[max_path_bytes + 8];

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    // Names are printed in UTF-8: the console shows them so while the program runs.
    const UINT code_page = GetConsoleOutputCP();
    if (code_page != 0 && code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        console_output_code_page = code_page;
        restore_console_at_exit();
    }
    return arguments;
}

bool open_input_file(const std::string& path, input_file& file) {
    file = input_file{};
    const std::wstring wide = wide_path(path);
    // Shared with every other user of the file, so that a game or an editor holding it open
    // neither blocks the scan nor is blocked by it.
    HANDLE handle = CreateFileW(
        wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail_with_last_error(false);
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        // A pipe, the console, NUL, a serial port: read front to back as a stream.
        file.kind = input_kind::stream;
    } else if (starts_with(wide, L"\\\\.\\") || starts_with(wide, L"\\\\?\\GLOBALROOT")) {
        if (!measure_device(handle, file)) file.kind = input_kind::stream;
    } else if (!GetFileInformationByHandle(handle, &info)) {
        const DWORD error = GetLastError();
        CloseHandle(handle);
        errno = errno_from(error);
        return false;
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(handle);
        file.kind = input_kind::directory;
        return true;
    } else if (GetFileSizeEx(handle, &size)) {
        file.size = static_cast<uint64_t>(size.QuadPart);
        file.identity = identity_of(info);
    } else {
        file.kind = input_kind::stream;
    }
    file.handle = from_handle(handle);
    return true;
}

bool open_standard_input_file(input_file& file) {
    file = input_file{};
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return false;
    }
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        file.kind = input_kind::terminal;
        return true;
    }
    file.kind = input_kind::stream;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info)) {
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            file.kind = input_kind::directory;
            return true;
        }
        file.identity = identity_of(info);
        // A file is read like a named one only from its start: one read part way by the command
        // before is read on from there, as a stream.
        LARGE_INTEGER zero{};
        LARGE_INTEGER here{};
        LARGE_INTEGER size{};
        if (SetFilePointerEx(handle, zero, &here, FILE_CURRENT) && here.QuadPart == 0 &&
            GetFileSizeEx(handle, &size)) {
            file.kind = input_kind::file;
            file.size = static_cast<uint64_t>(size.QuadPart);
        }
    }
    file.handle = from_handle(handle);
    return true;
}

file_identity standard_input_identity() {
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
        return {};
    }
    return identity_of(info);
}

int64_t read_at(os_file file, void* destination, size_t n, uint64_t offset) {
    HANDLE handle = as_handle(file);
    uint64_t end = 0;
    if (device_size(handle, end)) {
        if (offset >= end) return 0;
        if (n > end - offset) n = static_cast<size_t>(end - offset);
    }
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(handle, destination, want, &got, &where)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        return fail_with_last_error(int64_t{-1});
    }
    return got;
}

int64_t read_next(os_file file, void* destination, size_t n) {
    const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!ReadFile(as_handle(file), destination, want, &got, nullptr)) {
        const DWORD error = GetLastError();
        // The writer of a pipe has gone: the stream has ended.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
        errno = errno_from(error);
        return -1;
    }
    return got;
}

void close_file(os_file file) {
    if (file == no_file) return;
    HANDLE handle = as_handle(file);
    {
        std::lock_guard<std::mutex> hold(devices_lock);
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].handle == handle) {
                devices.erase(devices.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    CloseHandle(handle);
}

void* allocate_aligned(size_t alignment, size_t size) {
    return _aligned_malloc(size, alignment);
}

void free_aligned(void* memory) {
    _aligned_free(memory);
}

bool kernel_copy_pays(os_file) {
    return false;
}

int64_t copy_file_part(os_file, uint64_t&, os_file, size_t) {
    // No copy between two open files inside the system: every song goes through a buffer.
    errno = ENOSYS;
    return -1;
}

unsigned usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    unsigned count = 0;
    for (; process != 0; process &= process - 1) ++count;
    return count;
}

uint64_t current_thread_number() {
    return GetCurrentThreadId();
}

void pause_a_millisecond() {
    Sleep(1);
}

void wait_for_the_end() {
    for (;;) Sleep(INFINITE);
}

bool status_of(const std::string& path, file_status& status) {
    return status_at(path, status, true);
}

bool link_status_of(const std::string& path, file_status& status) {
    return status_at(path, status, false);
}

void link_statuses_in(const std::string& folder, const std::vector<std::string>& names, size_t from,
                      size_t to, std::vector<file_status>& statuses, std::vector<int>& errors) {
    for (size_t i = from; i < to; ++i) {
        errors[i] = link_status_of(join_path(folder, names[i]), statuses[i]) ? 0 : errno;
    }
}

bool resolve_path(const std::string& path, std::string& resolved) {
    HANDLE handle = CreateFileW(wide_path(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail_with_last_error(false);
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n >= name.size()) {
        name.resize(n + 1);
        n = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    const DWORD error = GetLastError();
    CloseHandle(handle);
    if (n == 0 || n >= name.size()) {
        errno = errno_from(error);
        return false;
    }
    resolved = narrow(name.data(), n);
    return true;
}

bool can_replace(const file_status& existing) {
    return (existing.permissions & 0200) != 0;
}

uint32_t default_permissions() {
    return 0666;
}

os_file create_new_file(const std::string& path, uint32_t) {
    // Windows keeps no permission bits: a new file is always writable, whatever it replaces.
    // FILE_SHARE_DELETE lets an interrupt remove it while it is still open.
    HANDLE handle =
        CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail_with_last_error(no_file);
    return from_handle(handle);
}

int64_t write_some(os_file file, const void* data, size_t n) {
    const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(as_handle(file), data, want, &written, nullptr)) {
        return fail_with_last_error(int64_t{-1});
    }
    return written;
}

int64_t write_some_at(os_file file, const void* data, size_t n, uint64_t offset) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(offset);
    where.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD want = n > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(as_handle(file), data, want, &written, &where)) {
        return fail_with_last_error(int64_t{-1});
    }
    return written;
}

bool set_file_length(os_file file, uint64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(as_handle(file), FileEndOfFileInfo, &end, sizeof end)) {
        return fail_with_last_error(false);
    }
    return true;
}

bool close_output_file(os_file file) {
    if (!CloseHandle(as_handle(file))) return fail_with_last_error(false);
    return true;
}

bool replace_file(const std::string& from, const std::string& to) {
    const std::wstring target = wide_path(to);
    // Windows refuses to replace a read-only file; said here, before the move, so that every
    // file system (and wine, which would replace it) gives the same answer.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return false;
    }
    const std::wstring source = wide_path(from);
    // A file being replaced that someone holds open for a moment (an indexer, a virus scanner,
    // another thread looking at it) makes the move fail at once: it is tried again for a while.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(source.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD error = GetLastError();
        const bool in_use = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!in_use || attempt == 100) {
            errno = errno_from(error);
            return false;
        }
        Sleep(10);
    }
}

bool remove_file(const std::string& path) {
    if (!DeleteFileW(wide_path(path).c_str())) return fail_with_last_error(false);
    return true;
}

bool move_to_free_name(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
    if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return true;
    }
    errno = errno_from(GetLastError());
    return false;
}

void* open_library(const char* file, std::string& why) {
    HMODULE library = LoadLibraryA(file);
    if (library == nullptr) why = "cannot be loaded (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(library);
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

bool set_permissions(const std::string&, uint32_t) {
    return true;  // a new file's read-only attribute is the only one there, and it is never set
}

std::error_code create_folders(const std::string& folder) {
    const std::wstring wide = wide_path(folder);
    const auto is_folder = [](const std::wstring& name) {
        const DWORD attributes = GetFileAttributesW(name.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    };
    // Every folder on the way, from the top: the ones that exist (and the drive or share at the
    // top, which cannot be made) fail harmlessly; the last one decides.
    DWORD error = ERROR_SUCCESS;
    for (size_t at = 0; at <= wide.size(); ++at) {
        if (at < wide.size() && wide[at] != L'\\' && wide[at] != L'/') continue;
        const std::wstring prefix = wide.substr(0, at);
        if (prefix.empty() || prefix.back() == L':' || prefix.back() == L'?' ||
            prefix.back() == L'\\' || prefix.back() == L'/') {
            continue;
        }
        error = CreateDirectoryW(prefix.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
    }
    if (is_folder(wide)) return {};
    // A file where a folder should be is "not a directory", as on POSIX.
    for (size_t at = 0; at <= wide.size(); ++at) {
        if (at < wide.size() && wide[at] != L'\\' && wide[at] != L'/') continue;
        const std::wstring prefix = wide.substr(0, at);
        if (prefix.empty()) continue;
        const DWORD attributes = GetFileAttributesW(prefix.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return std::make_error_code(std::errc::not_a_directory);
        }
    }
    if (error == ERROR_SUCCESS || error == ERROR_ALREADY_EXISTS) error = ERROR_PATH_NOT_FOUND;
    return std::error_code(errno_from(error), std::generic_category());
}

namespace {

// Opens a folder to hold it: it, and the name it has, stay while the handle is open (no
// FILE_SHARE_DELETE). `own_link` opens a reparse point itself rather than what it leads to.
HANDLE hold_folder(const std::wstring& path, bool own_link) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (own_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

}  // namespace

std::error_code open_output_root(const std::string& root, held_folder& folder, bool& made) {
    close_folder(folder);
    const std::wstring wide = wide_path(root);
    made = GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
    const std::error_code error = create_folders(root);
    if (error) {
        made = false;
        return error;
    }
    // The root is the user's own folder: a link there is followed.
    const HANDLE handle = hold_folder(wide, false);
    if (handle == INVALID_HANDLE_VALUE) {
        made = false;
        return std::error_code(errno_from(GetLastError()), std::generic_category());
    }
    folder.handle = from_handle(handle);
    folder.path = root;
    return {};
}

place_folders_result open_place_folders(const held_folder& root, const std::string& below,
                                        held_folder& place) {
    close_folder(place);
    place_folders_result result;
    result.path = root.path;
    std::vector<os_file> held;
    std::string::size_type from = 0;
    while (from <= below.size()) {
        std::string::size_type end = below.find_first_of(path_separators, from);
        if (end == std::string::npos) end = below.size();
        const std::string part = below.substr(from, end - from);
        from = end + 1;
        if (part.empty() || part == ".") continue;
        result.path = join_path(result.path, part);
        if (part == "..") {
            result.error = std::make_error_code(std::errc::invalid_argument);
            break;
        }
        // No folder handle to create the next one through: each folder on the way is held
        // open once made or found, so that it cannot be renamed or replaced while songs go
        // into it, and a reparse point (a symbolic link, a junction) is refused, so nothing is
        // made through one planted there.
        const std::wstring wide = wide_path(result.path);
        const DWORD make_error =
            CreateDirectoryW(wide.c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
        result.made = make_error == ERROR_SUCCESS;
        const HANDLE handle = hold_folder(wide, true);
        BY_HANDLE_FILE_INFORMATION info{};
        if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
            const DWORD look_error = GetLastError();
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
            const bool make_failed = make_error != ERROR_SUCCESS &&
                                     make_error != ERROR_ALREADY_EXISTS &&
                                     make_error != ERROR_FILE_EXISTS;
            result.error = std::error_code(errno_from(make_failed ? make_error : look_error),
                                           std::generic_category());
            break;
        }
        held.push_back(from_handle(handle));
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            result.error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
            break;
        }
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            result.error = std::make_error_code(std::errc::not_a_directory);
            break;
        }
    }
    if (result.error) {
        for (const os_file handle : held) close_file(handle);
        return result;
    }
    if (!held.empty()) {
        place.handle = held.back();
        held.pop_back();
    }
    place.above = std::move(held);
    place.path = result.path;
    return result;
}

void close_folder(held_folder& folder) {
    close_file(folder.handle);
    for (const os_file above : folder.above) close_file(above);
    folder = held_folder{};
}

namespace {

// A name within a held folder as a path: Windows makes files by path, the folders on the way
// held open so that the path leads where it led when they were opened.
std::string path_in(const held_folder& folder, const std::string& name) {
    return folder.path.empty() ? name : join_path(folder.path, name);
}

}  // namespace

bool status_in(const held_folder& folder, const std::string& name, file_status& status) {
    return status_of(path_in(folder, name), status);
}

bool link_status_in(const held_folder& folder, const std::string& name, file_status& status) {
    return link_status_of(path_in(folder, name), status);
}

os_file create_new_file_in(const held_folder& folder, const std::string& name,
                           uint32_t permissions) {
    return create_new_file(path_in(folder, name), permissions);
}

bool replace_file_in(const held_folder& folder, const std::string& from, const std::string& to) {
    return replace_file(path_in(folder, from), path_in(folder, to));
}

bool move_to_free_name_in(const held_folder& folder, const std::string& from,
                          const std::string& to) {
    return move_to_free_name(path_in(folder, from), path_in(folder, to));
}

bool set_permissions_in(const held_folder& folder, const std::string& name, uint32_t permissions) {
    return set_permissions(path_in(folder, name), permissions);
}

bool remove_file_in(const held_folder& folder, const std::string& name) {
    return remove_file(path_in(folder, name));
}

bool remove_folder_in(const held_folder& folder, const std::string& name) {
    if (!RemoveDirectoryW(wide_path(path_in(folder, name)).c_str())) {
        return fail_with_last_error(false);
    }
    return true;
}

bool list_folder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    std::wstring pattern = wide_path(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
        pattern.back() != L':') {
        pattern += L'\\';
    }
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        // An empty folder still holds . and ..; anything else is a failure.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
        return fail_with_last_error(false);
    }
    do {
        const std::string name = narrow(found.cFileName, wcslen(found.cFileName));
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        errno = errno_from(error);
        return false;
    }
    return true;
}

size_t file_name_start(const std::string& path) {
    const std::string::size_type separator = path.find_last_of("/\\");
    if (separator != std::string::npos) return separator + 1;
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? 2 : 0;
}

std::string join_path(const std::string& folder, const std::string& name) {
    if (file_name_start(folder) == folder.size()) return folder + name;
    return folder + preferred_separator + name;
}

void on_interrupt(void (*cleanup)()) {
    interrupt_cleanup = cleanup;
    if (main_thread == nullptr) {
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread,
                        0, FALSE, DUPLICATE_SAME_ACCESS);
        SetConsoleCtrlHandler(on_console_event, TRUE);
    }
}

namespace {

removal removal_of(BOOL deleted) {
    if (deleted) return removal::removed;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? removal::absent
                                                                          : removal::failed;
}

}  // namespace

void hold_interrupts() {}

void let_interrupts_through() {}

removal remove_file_at_interrupt_in(os_file, const char* path, const char*) {
    // The folders on the way are held open: the path leads where it did.
    return remove_file_at_interrupt(path);
}

removal remove_file_at_interrupt(const char* path) {
    // From the console handler or an exit handler: no allocation.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, path, -1, interrupt_name, static_cast<int>(max_path_bytes));
    if (n <= 0) return removal::failed;
    const DWORD full = GetFullPathNameW(interrupt_name, static_cast<DWORD>(max_path_bytes),
                                        interrupt_full_name + 4, nullptr);
    if (full >= classic_path_limit && full < max_path_bytes && interrupt_full_name[4] != L'\\') {
        interrupt_full_name[0] = L'\\';
        interrupt_full_name[1] = L'\\';
        interrupt_full_name[2] = L'?';
        interrupt_full_name[3] = L'\\';
        return removal_of(DeleteFileW(interrupt_full_name));
    }
    return removal_of(DeleteFileW(interrupt_name));
}

bool stdout_is_terminal() {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool stderr_is_terminal() {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        return false;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    if (!SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
    if (error_console == nullptr) {
        error_console = handle;
        error_console_mode = mode;
        restore_console_at_exit();
    }
    return true;
}
