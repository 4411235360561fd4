/*
 * Keeps a Win32-style last error for each thread and turns error codes into names and messages on
 * a POSIX system. Failing system calls come in through the errno translators, one for general
 * codes and one for socket codes. Lookups of a code's name, text or formatted message go through
 * one binary search over a constant table, so the table's sort order matters to them all. The
 * local memory functions are thin wrappers over the C heap, and the message formatter uses them
 * when it is asked to allocate its result.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Each thread has its own copy, starting at 0, so no lock is needed and an error set on one thread
// is not visible on another. A worker that must report a failure elsewhere has to read the code on
// its own thread and pass it on. The value stays until the next SetLastError on that thread; a
// call that succeeds does not necessarily clear it.
thread_local DWORD t_lastError = 0;

// One row per code the system raises: its name and its English text.
const platform::ErrorRow kErrors[] = {
    {0, "ERROR_SUCCESS", L"The operation completed successfully."},
    {1, "ERROR_INVALID_FUNCTION", L"Incorrect function."},
    {2, "ERROR_FILE_NOT_FOUND", L"The system cannot find the file specified."},
    {3, "ERROR_PATH_NOT_FOUND", L"The system cannot find the path specified."},
    {4, "ERROR_TOO_MANY_OPEN_FILES", L"The system cannot open the file."},
    {5, "ERROR_ACCESS_DENIED", L"Access is denied."},
    {6, "ERROR_INVALID_HANDLE", L"The handle is invalid."},
    {8, "ERROR_NOT_ENOUGH_MEMORY", L"Not enough memory resources are available to process this command."},
    {10, "ERROR_BAD_ENVIRONMENT", L"The environment is incorrect."},
    {11, "ERROR_BAD_FORMAT", L"An attempt was made to load a program with an incorrect format."},
    {13, "ERROR_INVALID_DATA", L"The data is invalid."},
    {14, "ERROR_OUTOFMEMORY", L"Not enough memory resources are available to complete this operation."},
    {17, "ERROR_NOT_SAME_DEVICE", L"The system cannot move the file to a different disk drive."},
    {18, "ERROR_NO_MORE_FILES", L"There are no more files."},
    {21, "ERROR_NOT_READY", L"The device is not ready."},
    {24, "ERROR_BAD_LENGTH", L"The program issued a command but the command length is incorrect."},
    {29, "ERROR_WRITE_FAULT", L"The system cannot write to the specified device."},
    {30, "ERROR_READ_FAULT", L"The system cannot read from the specified device."},
    {31, "ERROR_GEN_FAILURE", L"A device attached to the system is not functioning."},
    {32, "ERROR_SHARING_VIOLATION", L"The process cannot access the file because it is being used by another process."},
    {38, "ERROR_HANDLE_EOF", L"Reached the end of the file."},
    {50, "ERROR_NOT_SUPPORTED", L"The request is not supported."},
    {53, "ERROR_BAD_NETPATH", L"The network path was not found."},
    {64, "ERROR_NETNAME_DELETED", L"The specified network name is no longer available."},
    {80, "ERROR_FILE_EXISTS", L"The file exists."},
    {87, "ERROR_INVALID_PARAMETER", L"The parameter is incorrect."},
    {109, "ERROR_BROKEN_PIPE", L"The pipe has been ended."},
    {112, "ERROR_DISK_FULL", L"There is not enough space on the disk."},
    {120, "ERROR_CALL_NOT_IMPLEMENTED", L"This function is not supported on this system."},
    {122, "ERROR_INSUFFICIENT_BUFFER", L"The data area passed to a system call is too small."},
    {123, "ERROR_INVALID_NAME", L"The filename, directory name, or volume label syntax is incorrect."},
    {124, "ERROR_INVALID_LEVEL", L"The system call level is not correct."},
    {126, "ERROR_MOD_NOT_FOUND", L"The specified module could not be found."},
    {127, "ERROR_PROC_NOT_FOUND", L"The specified procedure could not be found."},
    {145, "ERROR_DIR_NOT_EMPTY", L"The directory is not empty."},
    {170, "ERROR_BUSY", L"The requested resource is in use."},
    {183, "ERROR_ALREADY_EXISTS", L"Cannot create a file when that file already exists."},
    {203, "ERROR_ENVVAR_NOT_FOUND", L"The system could not find the environment option that was entered."},
    {206, "ERROR_FILENAME_EXCED_RANGE", L"The filename or extension is too long."},
    {230, "ERROR_BAD_PIPE", L"The pipe state is invalid."},
    {231, "ERROR_PIPE_BUSY", L"All pipe instances are busy."},
    {232, "ERROR_NO_DATA", L"The pipe is being closed."},
    {233, "ERROR_PIPE_NOT_CONNECTED", L"No process is on the other end of the pipe."},
    {234, "ERROR_MORE_DATA", L"More data is available."},
    {258, "WAIT_TIMEOUT", L"The wait operation timed out."},
    {259, "ERROR_NO_MORE_ITEMS", L"No more data is available."},
    {267, "ERROR_DIRECTORY", L"The directory name is invalid."},
    {288, "ERROR_NOT_OWNER", L"Attempt to release mutex not owned by caller."},
    {299, "ERROR_PARTIAL_COPY", L"Only part of a ReadProcessMemory or WriteProcessMemory request was completed."},
    {317, "ERROR_MR_MID_NOT_FOUND", L"The system cannot find message text for message number 0x%1 in the message file for %2."},
    {487, "ERROR_INVALID_ADDRESS", L"Attempt to access invalid address."},
    {535, "ERROR_PIPE_CONNECTED", L"There is a process on other end of the pipe."},
    {995, "ERROR_OPERATION_ABORTED", L"The I/O operation has been aborted because of either a thread exit or an application request."},
    {996, "ERROR_IO_INCOMPLETE", L"Overlapped I/O event is not in a signaled state."},
    {997, "ERROR_IO_PENDING", L"Overlapped I/O operation is in progress."},
    {998, "ERROR_NOACCESS", L"Invalid access to memory location."},
    {1008, "ERROR_NO_TOKEN", L"An attempt was made to reference a token that does not exist."},
    {1011, "ERROR_CANTOPEN", L"The configuration registry key could not be opened."},
    {1012, "ERROR_CANTREAD", L"The configuration registry key could not be read."},
    {1013, "ERROR_CANTWRITE", L"The configuration registry key could not be written."},
    {1015, "ERROR_REGISTRY_CORRUPT", L"The registry is corrupted. The structure of one of the files containing registry data is corrupted, or the system's memory image of the file is corrupted, or the file could not be recovered because the alternate copy or log was absent or corrupted."},
    {1016, "ERROR_REGISTRY_IO_FAILED", L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, "ERROR_KEY_DELETED", L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {1051, "ERROR_DEPENDENT_SERVICES_RUNNING", L"A stop control has been sent to a service that other running services are dependent on."},
    {1052, "ERROR_INVALID_SERVICE_CONTROL", L"The requested control is not valid for this service."},
    {1053, "ERROR_SERVICE_REQUEST_TIMEOUT", L"The service did not respond to the start or control request in a timely fashion."},
    {1054, "ERROR_SERVICE_NO_THREAD", L"A thread could not be created for the service."},
    {1055, "ERROR_SERVICE_DATABASE_LOCKED", L"The service database is locked."},
    {1056, "ERROR_SERVICE_ALREADY_RUNNING", L"An instance of the service is already running."},
    {1057, "ERROR_INVALID_SERVICE_ACCOUNT", L"The account name is invalid or does not exist, or the password is invalid for the account name specified."},
    {1058, "ERROR_SERVICE_DISABLED", L"The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
    {1059, "ERROR_CIRCULAR_DEPENDENCY", L"Circular service dependency was specified."},
    {1060, "ERROR_SERVICE_DOES_NOT_EXIST", L"The specified service does not exist as an installed service."},
    {1061, "ERROR_SERVICE_CANNOT_ACCEPT_CTRL", L"The service cannot accept control messages at this time."},
    {1062, "ERROR_SERVICE_NOT_ACTIVE", L"The service has not been started."},
    {1063, "ERROR_FAILED_SERVICE_CONTROLLER_CONNECT", L"The service process could not connect to the service controller."},
    {1064, "ERROR_EXCEPTION_IN_SERVICE", L"An exception occurred in the service when handling the control request."},
    {1065, "ERROR_DATABASE_DOES_NOT_EXIST", L"The database specified does not exist."},
    {1066, "ERROR_SERVICE_SPECIFIC_ERROR", L"The service has returned a service-specific error code."},
    {1067, "ERROR_PROCESS_ABORTED", L"The process terminated unexpectedly."},
    {1068, "ERROR_SERVICE_DEPENDENCY_FAIL", L"The dependency service or group failed to start."},
    {1069, "ERROR_SERVICE_LOGON_FAILED", L"The service did not start due to a logon failure."},
    {1070, "ERROR_SERVICE_START_HANG", L"After starting, the service hung in a start-pending state."},
    {1071, "ERROR_INVALID_SERVICE_LOCK", L"The specified service database lock is invalid."},
    {1072, "ERROR_SERVICE_MARKED_FOR_DELETE", L"The specified service has been marked for deletion."},
    {1073, "ERROR_SERVICE_EXISTS", L"The specified service already exists."},
    {1075, "ERROR_SERVICE_DEPENDENCY_DELETED", L"The dependency service does not exist or has been marked for deletion."},
    {1078, "ERROR_DUPLICATE_SERVICE_NAME", L"The name is already in use as either a service name or a service display name."},
    {1079, "ERROR_DIFFERENT_SERVICE_ACCOUNT", L"The account specified for this service is different from the account specified for other services running in the same process."},
    {1113, "ERROR_NO_UNICODE_TRANSLATION", L"No mapping for the Unicode character exists in the target multi-byte code page."},
    {1115, "ERROR_SHUTDOWN_IN_PROGRESS", L"A system shutdown is in progress."},
    {1168, "ERROR_NOT_FOUND", L"Element not found."},
    {1225, "ERROR_CONNECTION_REFUSED", L"The remote computer refused the network connection."},
    {1237, "ERROR_RETRY", L"The operation could not be completed. A retry should be performed."},
    {1300, "ERROR_NOT_ALL_ASSIGNED", L"Not all privileges or groups referenced are assigned to the caller."},
    {1305, "ERROR_UNKNOWN_REVISION", L"The revision level is unknown."},
    {1307, "ERROR_INVALID_OWNER", L"This security ID may not be assigned as the owner of this object."},
    {1312, "ERROR_NO_SUCH_LOGON_SESSION", L"A specified logon session does not exist. It may already have been terminated."},
    {1313, "ERROR_NO_SUCH_PRIVILEGE", L"A specified privilege does not exist."},
    {1314, "ERROR_PRIVILEGE_NOT_HELD", L"A required privilege is not held by the client."},
    {1315, "ERROR_INVALID_ACCOUNT_NAME", L"The name provided is not a properly formed account name."},
    {1317, "ERROR_NO_SUCH_USER", L"The specified account does not exist."},
    {1319, "ERROR_NO_SUCH_GROUP", L"The specified group does not exist."},
    {1323, "ERROR_WRONG_PASSWORD", L"Unable to update the password. The value provided as the current password is incorrect."},
    {1326, "ERROR_LOGON_FAILURE", L"The user name or password is incorrect."},
    {1327, "ERROR_ACCOUNT_RESTRICTION", L"Account restrictions are preventing this user from signing in. For example: blank passwords aren't allowed, sign-in times are limited, or a policy restriction has been enforced."},
    {1328, "ERROR_INVALID_LOGON_HOURS", L"Your account has time restrictions that keep you from signing in right now."},
    {1330, "ERROR_PASSWORD_EXPIRED", L"The password for this account has expired."},
    {1331, "ERROR_ACCOUNT_DISABLED", L"This user can't sign in because this account is currently disabled."},
    {1332, "ERROR_NONE_MAPPED", L"No mapping between account names and security IDs was done."},
    {1336, "ERROR_INVALID_ACL", L"The access control list (ACL) structure is invalid."},
    {1337, "ERROR_INVALID_SID", L"The security ID structure is invalid."},
    {1338, "ERROR_INVALID_SECURITY_DESCR", L"The security descriptor structure is invalid."},
    {1344, "ERROR_ALLOTTED_SPACE_EXCEEDED", L"No more memory is available for security information updates."},
    {1355, "ERROR_NO_SUCH_DOMAIN", L"The specified domain either does not exist or could not be contacted."},
    {1383, "ERROR_INTERNAL_DB_ERROR", L"The local security authority database contains an internal inconsistency."},
    {1385, "ERROR_LOGON_TYPE_NOT_GRANTED", L"Logon failure: the user has not been granted the requested logon type at this computer."},
    {1400, "ERROR_INVALID_WINDOW_HANDLE", L"Invalid window handle."},
    {1460, "ERROR_TIMEOUT", L"This operation returned because the timeout period expired."},
    {1500, "ERROR_EVENTLOG_FILE_CORRUPT", L"The event log file is corrupted."},
    {1501, "ERROR_EVENTLOG_CANT_START", L"No event log file could be opened, so the event logging service did not start."},
    {1722, "RPC_S_SERVER_UNAVAILABLE", L"The RPC server is unavailable."},
    {1793, "ERROR_ACCOUNT_EXPIRED", L"The user's account has expired."},
    {1801, "ERROR_INVALID_PRINTER_NAME", L"The printer name is invalid."},
    {1813, "ERROR_RESOURCE_TYPE_NOT_FOUND", L"The specified resource type cannot be found in the image file."},
    {1814, "ERROR_RESOURCE_NAME_NOT_FOUND", L"The specified resource name cannot be found in the image file."},
    {1816, "ERROR_NOT_ENOUGH_QUOTA", L"Not enough quota is available to process this command."},
    {1907, "ERROR_PASSWORD_MUST_CHANGE", L"The user's password must be changed before signing in."},
    {1909, "ERROR_ACCOUNT_LOCKED_OUT", L"The referenced account is currently locked out and may not be logged on to."},
    {2250, "ERROR_NOT_CONNECTED", L"This network connection does not exist."},
    {10004, "WSAEINTR", L"A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10009, "WSAEBADF", L"The file handle supplied is not valid."},
    {10013, "WSAEACCES", L"An attempt was made to access a socket in a way forbidden by its access permissions."},
    {10014, "WSAEFAULT", L"The system detected an invalid pointer address in attempting to use a pointer argument in a call."},
    {10022, "WSAEINVAL", L"An invalid argument was supplied."},
    {10024, "WSAEMFILE", L"Too many open sockets."},
    {10035, "WSAEWOULDBLOCK", L"A non-blocking socket operation could not be completed immediately."},
    {10036, "WSAEINPROGRESS", L"A blocking operation is currently executing."},
    {10037, "WSAEALREADY", L"An operation was attempted on a non-blocking socket that already had an operation in progress."},
    {10038, "WSAENOTSOCK", L"An operation was attempted on something that is not a socket."},
    {10039, "WSAEDESTADDRREQ", L"A required address was omitted from an operation on a socket."},
    {10040, "WSAEMSGSIZE", L"A message sent on a datagram socket was larger than the internal message buffer or some other network limit, or the buffer used to receive a datagram into was smaller than the datagram itself."},
    {10041, "WSAEPROTOTYPE", L"A protocol was specified in the socket function call that does not support the semantics of the socket type requested."},
    {10042, "WSAENOPROTOOPT", L"An unknown, invalid, or unsupported option or level was specified in a getsockopt or setsockopt call."},
    {10043, "WSAEPROTONOSUPPORT", L"The requested protocol has not been configured into the system, or no implementation for it exists."},
    {10044, "WSAESOCKTNOSUPPORT", L"The support for the specified socket type does not exist in this address family."},
    {10045, "WSAEOPNOTSUPP", L"The attempted operation is not supported for the type of object referenced."},
    {10046, "WSAEPFNOSUPPORT", L"The protocol family has not been configured into the system or no implementation for it exists."},
    {10047, "WSAEAFNOSUPPORT", L"An address incompatible with the requested protocol was used."},
    {10048, "WSAEADDRINUSE", L"Only one usage of each socket address (protocol/network address/port) is normally permitted."},
    {10049, "WSAEADDRNOTAVAIL", L"The requested address is not valid in its context."},
    {10050, "WSAENETDOWN", L"A socket operation encountered a dead network."},
    {10051, "WSAENETUNREACH", L"A socket operation was attempted to an unreachable network."},
    {10052, "WSAENETRESET", L"The connection has been broken due to keep-alive activity detecting a failure while the operation was in progress."},
    {10053, "WSAECONNABORTED", L"An established connection was aborted by the software in your host machine."},
    {10054, "WSAECONNRESET", L"An existing connection was forcibly closed by the remote host."},
    {10055, "WSAENOBUFS", L"An operation on a socket could not be performed because the system lacked sufficient buffer space or because a queue was full."},
    {10056, "WSAEISCONN", L"A connect request was made on an already connected socket."},
    {10057, "WSAENOTCONN", L"A request to send or receive data was disallowed because the socket is not connected and (when sending on a datagram socket using a sendto call) no address was supplied."},
    {10058, "WSAESHUTDOWN", L"A request to send or receive data was disallowed because the socket had already been shut down in that direction with a previous shutdown call."},
    {10059, "WSAETOOMANYREFS", L"Too many references to some kernel object."},
    {10060, "WSAETIMEDOUT", L"A connection attempt failed because the connected party did not properly respond after a period of time, or established connection failed because connected host has failed to respond."},
    {10061, "WSAECONNREFUSED", L"No connection could be made because the target machine actively refused it."},
    {10062, "WSAELOOP", L"Cannot translate name."},
    {10063, "WSAENAMETOOLONG", L"Name component or name was too long."},
    {10064, "WSAEHOSTDOWN", L"A socket operation failed because the destination host was down."},
    {10065, "WSAEHOSTUNREACH", L"A socket operation was attempted to an unreachable host."},
    {10091, "WSASYSNOTREADY", L"WSAStartup cannot function at this time because the underlying system it uses to provide network services is currently unavailable."},
    {10092, "WSAVERNOTSUPPORTED", L"The Windows Sockets version requested is not supported."},
    {10093, "WSANOTINITIALISED", L"Either the application has not called WSAStartup, or WSAStartup failed."},
    {10101, "WSAEDISCON", L"Returned by WSARecv or WSARecvFrom to indicate the remote party has initiated a graceful shutdown sequence."},
    {11001, "WSAHOST_NOT_FOUND", L"No such host is known."},
    {11002, "WSATRY_AGAIN", L"This is usually a temporary error during hostname resolution and means that the local server did not receive a response from an authoritative server."},
    {11003, "WSANO_RECOVERY", L"A non-recoverable error occurred during a database lookup."},
    {11004, "WSANO_DATA", L"The requested name is valid, but no data of the requested type was found."},
    {0x80090300, "SEC_E_INSUFFICIENT_MEMORY", L"Not enough memory is available to complete this request."},
    {0x80090301, "SEC_E_INVALID_HANDLE", L"The handle specified is invalid."},
    {0x80090302, "SEC_E_UNSUPPORTED_FUNCTION", L"The function requested is not supported."},
    {0x80090303, "SEC_E_TARGET_UNKNOWN", L"The specified target is unknown or unreachable."},
    {0x80090304, "SEC_E_INTERNAL_ERROR", L"The Local Security Authority cannot be contacted."},
    {0x80090305, "SEC_E_SECPKG_NOT_FOUND", L"The requested security package does not exist."},
    {0x80090308, "SEC_E_INVALID_TOKEN", L"The token supplied to the function is invalid."},
    {0x8009030C, "SEC_E_LOGON_DENIED", L"The logon attempt failed."},
    {0x8009030E, "SEC_E_NO_CREDENTIALS", L"No credentials are available in the security package."},
    {0x80090311, "SEC_E_NO_AUTHENTICATING_AUTHORITY", L"No authority could be contacted for authentication."},
    {0x80090317, "SEC_E_CONTEXT_EXPIRED", L"The context has expired and can no longer be used."},
    {0x80090321, "SEC_E_BUFFER_TOO_SMALL", L"The buffers supplied to a function was too small."},
    {0x80090322, "SEC_E_WRONG_PRINCIPAL", L"The target principal name is incorrect."},
    {0x80090324, "SEC_E_TIME_SKEW", L"The clocks on the client and server machines are skewed."},
};

// Finds the row of a code by binary search for the first row whose code is not below it, or gives
// null when no row has that code. It relies on kErrors being in rising order, with codes compared
// as unsigned: the 0x8009.... rows come after 11004. A row added out of order would make some
// codes impossible to find, with no message at build time. The last error is left alone, so
// callers decide whether a missing row is a failure.
const platform::ErrorRow* FindRow(DWORD code) {
    // The range still to search is [lo, hi), with hi one past its last row. Rows before lo have
    // smaller codes and rows from hi on have codes equal or greater; both branches of the loop
    // keep this true.
    size_t lo = 0, hi = sizeof(kErrors) / sizeof(kErrors[0]);
    while (lo < hi) {  // the table is sorted by code
        // Rounding down keeps mid below hi, so setting hi to mid shrinks the range each time and
        // the loop ends.
        size_t mid = (lo + hi) / 2;
        // A row with an equal code goes to the other branch and stays reachable through hi. The
        // loop therefore does not stop early on a match; the check after it tells a match from a
        // gap.
        if (kErrors[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    // The bound comes first because lo equals the row count for a code above the last one, such as
    // 0xFFFFFFFF, and there is no row to read there. For a code in a gap lo is the next higher
    // row: 7 ends at index 7, whose code is 8, so the result is null.
    if (lo < sizeof(kErrors) / sizeof(kErrors[0]) && kErrors[lo].code == code) return &kErrors[lo];
    return nullptr;
}

}  // namespace

// Stores any value, with or without a row in the table. Passing 0 is how a function clears an
// older error when its own result alone does not tell success from failure.
void SetLastError(DWORD code) { t_lastError = code; }
// Reading does not reset the code, so it can be read repeatedly. It should be read right after the
// failing call, before another call on this thread replaces it.
DWORD GetLastError() { return t_lastError; }

// Allocates from the C heap; the block is to be given back with LocalFree. Of the flags only
// LMEM_ZEROINIT has an effect, and without it the contents are undefined. The handle is the plain
// pointer to the memory, so there is nothing to lock before use. On failure the result is null and
// the last error is 8.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // A request for 0 bytes is raised to 1 because malloc(0) and calloc(1, 0) may return null,
    // which the next line would report as lack of memory. With it, null means failure and nothing
    // else.
    void* p = (flags & LMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Takes a block from LocalAlloc or from FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER, or
// null, for which free does nothing. It must not be given the strings of ErrorName or ErrorText,
// which are constants of the table.
HLOCAL LocalFree(HLOCAL mem) {
    free(mem);
    // Null is the success result of this call; a non-null result would mean that the block was not
    // freed. There is no failure path here.
    return nullptr;
}

// Gives the table's text for messageId followed by "\r\n", and returns its length without the
// final NUL. The unnamed parameters (source, language and arguments) are ignored: the text is the
// English one whatever language is asked for, and inserts such as the "%1" in the text of 317 are
// copied as they stand. A result of 0 means failure with the last error set; on success the last
// error is left as it was, so a caller can format a code and still read it afterwards.
DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*) {
    // Only system messages exist here. A call for text from a string or a module without the
    // system flag gets 87 and nothing is written.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The code is looked up as given. An errno value has to go through ErrnoToWin32 or ErrnoToWsa
    // first, or it would find the text of an unrelated code: EACCES is 13 on Linux, and row 13 is
    // "The data is invalid.".
    const platform::ErrorRow* row = FindRow(messageId);
    if (!row) {
        // 317 is the table's own code for a message that cannot be found (ERROR_MR_MID_NOT_FOUND),
        // so this failure has a name and a text too.
        SetLastError(317);
        return 0;
    }
    // len counts characters, not bytes, and leaves out the NUL, which is why the sizes below use
    // len + 1. For code 5, "Access is denied." has 17 characters, so len is 19 and the storage
    // needed is 20 characters.
    size_t len = wcslen(row->text) + 2;  // the text and its "\r\n"
    // In this mode buffer is not a text buffer but the address of a wchar_t* cast to LPWSTR. It
    // must be a valid address, because the new block's pointer is stored through it. The size
    // argument plays no part, as the block is made to fit.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Multiplying by sizeof(wchar_t) turns the character count into bytes. With the 4-byte
        // wchar_t of Linux, code 5 takes 20 * 4 = 80 bytes.
        auto* block = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, (len + 1) * sizeof(wchar_t)));
        // LocalAlloc has already set the last error to 8, so it is not set again. The caller's
        // pointer is left unwritten.
        if (!block) return 0;
        wcscpy(block, row->text);
        wcscat(block, L"\r\n");
        *reinterpret_cast<wchar_t**>(buffer) = block;
        // The block now belongs to the caller, who frees it with LocalFree. The returned length is
        // the same as in the caller-buffer mode below.
        return static_cast<DWORD>(len);
    }
    // size is in characters and must leave room for the NUL: for code 5 a size of 19 is refused
    // and 20 is enough. The check comes before any copying, so a refused buffer keeps its
    // contents.
    if (!buffer || size < len + 1) {
        // The needed size is not reported: the result is 0, unlike the size-returning style of
        // GetLogicalDriveStringsW. A caller that does not know the length can use a larger buffer
        // or the allocating mode.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // wcscpy and wcscat do no bounds checks of their own; the test above is what guarantees that
    // the text, the line end and the NUL fit.
    wcscpy(buffer, row->text);
    wcscat(buffer, L"\r\n");
    return static_cast<DWORD>(len);
}

namespace platform {

// Maps an errno value to the nearest general code. Several errno values share one result, so the
// mapping cannot be reversed: EACCES, EPERM and EROFS all become 5. Each code returned here has a
// row in kErrors, so ErrorName and FormatMessageW can describe it; a new case should keep to that.
// The function only translates and does not touch the last error.
DWORD ErrnoToWin32(int err) {
    switch (err) {
        // Without this case, 0 would fall to the default and a success would be reported as 31.
        case 0: return ERROR_SUCCESS;
        // ENOENT does not tell a missing file from a missing folder on the way to it, so both give
        // 2. Code 3 comes only from ENOTDIR, where a part of the path exists but is not a folder.
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EROFS: return ERROR_ACCESS_DENIED;
        case EBADF: return ERROR_INVALID_HANDLE;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case ENOEXEC: return ERROR_BAD_FORMAT;
        case EBUSY:
        case ETXTBSY: return ERROR_BUSY;
        // EEXIST gives 183 in every case, not 80 (ERROR_FILE_EXISTS), which this function does not
        // return. A caller that has to report 80 must set it itself.
        case EEXIST: return ERROR_ALREADY_EXISTS;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENOSYS:
        // On Linux ENOTSUP has the same value as EOPNOTSUPP, so it is covered here, and a label of
        // its own would be a duplicate case that does not compile.
        case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EISDIR: return ERROR_DIRECTORY;
        // EAGAIN means that a non-blocking operation has nothing to do yet. It becomes 232 here
        // but WSAEWOULDBLOCK in ErrnoToWsa, so the choice of translator matters for descriptors
        // that can be sockets. EWOULDBLOCK is the same value on Linux.
        case EAGAIN: return ERROR_NO_DATA;
        case ETIMEDOUT: return ERROR_TIMEOUT;
        // A process that no longer exists is reported as a bad handle, the same code that EBADF
        // gives.
        case ESRCH: return ERROR_INVALID_HANDLE;
        case EIO: return ERROR_GEN_FAILURE;
        case ECONNREFUSED: return ERROR_CONNECTION_REFUSED;
        case ENXIO: return ERROR_PIPE_NOT_CONNECTED;  // a FIFO opened for writing without a reader
        case ELOOP: return ERROR_INVALID_NAME;
        case EXDEV: return 17;  // ERROR_NOT_SAME_DEVICE
        // Anything not listed becomes 31, including EINTR and socket errors such as ECONNRESET.
        // The original errno cannot be recovered from that code, so code that needs to tell these
        // apart must look at errno itself.
        default: return ERROR_GEN_FAILURE;
    }
}

// Maps an errno value to its socket code. The table of cases is needed because the numbers do not
// line up: ECONNREFUSED is 111 on Linux and WSAECONNREFUSED is 10061, so adding 10000 would not
// do. The result is only returned; a caller that wants it as the last error passes it to
// SetLastError.
DWORD ErrnoToWsa(int err) {
    switch (err) {
        case 0: return 0;
        case EINTR: return WSAEINTR;
        case EBADF: return WSAEBADF;
        case EACCES: return WSAEACCES;
        case EFAULT: return WSAEFAULT;
        case EINVAL: return WSAEINVAL;
        case EMFILE: return WSAEMFILE;
        case EAGAIN: return WSAEWOULDBLOCK;
        // A non-blocking connect that has started gives EINPROGRESS on POSIX, while Winsock
        // programs expect WSAEWOULDBLOCK for it. Returning WSAEINPROGRESS would make such a
        // program take a connection under way for a failure. A second connect on the same socket
        // gives EALREADY, which keeps its own code.
        case EINPROGRESS: return WSAEWOULDBLOCK;
        case EALREADY: return WSAEALREADY;
        case ENOTSOCK: return WSAENOTSOCK;
        case EDESTADDRREQ: return WSAEDESTADDRREQ;
        case EMSGSIZE: return WSAEMSGSIZE;
        case EPROTOTYPE: return WSAEPROTOTYPE;
        case ENOPROTOOPT: return WSAENOPROTOOPT;
        case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
        case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
        case EOPNOTSUPP: return WSAEOPNOTSUPP;
        case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
        case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
        case EADDRINUSE: return WSAEADDRINUSE;
        case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
        case ENETDOWN: return WSAENETDOWN;
        case ENETUNREACH: return WSAENETUNREACH;
        case ENETRESET: return WSAENETRESET;
        case ECONNABORTED: return WSAECONNABORTED;
        case ECONNRESET: return WSAECONNRESET;
        // EPIPE comes from sending on a stream whose connection can no longer take data. Winsock
        // has no pipe code for sockets, so it is reported like ECONNRESET, as a lost connection.
        case EPIPE: return WSAECONNRESET;
        case ENOBUFS: return WSAENOBUFS;
        case EISCONN: return WSAEISCONN;
        case ENOTCONN: return WSAENOTCONN;
        case ESHUTDOWN: return WSAESHUTDOWN;
        case ETOOMANYREFS: return WSAETOOMANYREFS;
        case ETIMEDOUT: return WSAETIMEDOUT;
        case ECONNREFUSED: return WSAECONNREFUSED;
        case ELOOP: return WSAELOOP;
        case ENAMETOOLONG: return WSAENAMETOOLONG;
        case EHOSTDOWN: return WSAEHOSTDOWN;
        case EHOSTUNREACH: return WSAEHOSTUNREACH;
        // Values without a case, such as EPERM, ENOMEM or ENFILE, become 10022. That code
        // therefore does not prove that an argument was wrong.
        default: return WSAEINVAL;
    }
}

// Carries a failed system call over into the last error and also returns the code, so a caller can
// do both in one statement. It must run directly after the failing call, as ReadMounts and
// GetDiskFreeSpaceExW do: a library call in between, even a successful one, may change errno. With
// ENOENT in errno it stores and returns 2. It uses the general mapping, so socket failures need
// ErrnoToWsa instead.
DWORD SetLastErrorFromErrno() {
    // errno is read once, before anything else runs, and both the stored and the returned code
    // come from that reading.
    DWORD code = ErrnoToWin32(errno);
    SetLastError(code);
    return code;
}

// Gives the symbolic name, such as "ERROR_ACCESS_DENIED" for 5, or null for a code without a row,
// which callers must check before printing. The string is a constant that lives as long as the
// process and is not to be freed. The last error does not change.
const char* ErrorName(DWORD code) {
    const ErrorRow* row = FindRow(code);
    return row ? row->name : nullptr;
}

// Gives the bare text without the "\r\n" that FormatMessageW adds, which suits text placed inside
// a longer line. Like ErrorName it gives null for an unknown code and sets no last error, and the
// string belongs to the table.
const wchar_t* ErrorText(DWORD code) {
    const ErrorRow* row = FindRow(code);
    return row ? row->text : nullptr;
}

// Gives the whole table for walking over, in rising order of code, with the number of rows in
// *count; count must not be null. There is no end marker row, so the count is the only limit.
const ErrorRow* ErrorTable(size_t* count) {
    *count = sizeof(kErrors) / sizeof(kErrors[0]);
    // This is the live table that FindRow searches, not a copy. It is constant and needs no lock,
    // and the pointer stays valid for the life of the process.
    return kErrors;
}

}  // namespace platform
