// Socket error numbers and their texts: this system's errno values mapped to
// the socket error numbers the texts are keyed by.
#include "shar/tcl_unixutl.h"

#include <cerrno>
#include <cstring>
#include <netdb.h>

// Turns failures of socket and name lookup calls into one set of numbers, and those numbers into
// fixed English texts. A caller passes errno through tc_map_errno, or a getaddrinfo result through
// tc_map_gai_error, and gives the outcome to Tcl_wsa_strerror. ECONNREFUSED, for example, becomes
// 10061 and then "Connection refused". An errno value without a case keeps its number through both
// steps and ends at the C library's text, so a new number in the mapping needs a matching text as
// well.
int tc_map_errno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    // The per-process and the system-wide descriptor limit share one number, so a caller cannot
    // tell them apart after the mapping.
    case EMFILE: case ENFILE: return 10024;
    // Where EAGAIN equals EWOULDBLOCK, as on Linux, this case covers both; a second label would be
    // a duplicate there and would not compile.
    case EWOULDBLOCK: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    // Both families of "not supported" read as the one text there is.
    case EPFNOSUPPORT: case EAFNOSUPPORT: return 10046;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    // A send to a peer that has gone.
    case ESHUTDOWN: case EPIPE: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    case EUSERS: return 10068;
    case EDQUOT: return 10069;
    case ESTALE: return 10070;
    case EREMOTE: return 10071;
    // ENOENT, for one, passes through unchanged, and Tcl_wsa_strerror hands it on to strerror.
    default: return err;
  }
}

// These codes have a numbering of their own, apart from errno, so they must come here and not go
// to tc_map_errno.
int tc_map_gai_error(int err) {
  switch (err) {
    case 0: return 0;
    case EAI_NONAME: return 11001;
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
#ifdef EAI_NODATA
    // Some systems lack EAI_NODATA or EAI_ADDRFAMILY, hence the tests around them; both share
    // 11004.
    case EAI_NODATA: return 11004;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;
#endif
    // The real cause is in errno here, so call this before another library call can change it.
    case EAI_SYSTEM: return tc_map_errno(errno);
    // Other codes, such as EAI_MEMORY, count as unrecoverable. Passed on unchanged, they would be
    // looked up as errno values and get an unrelated text.
    default: return 11003;
  }
}

// The numbered cases return string literals, which stay valid for the whole run. The default
// returns strerror's text, which a later strerror call may overwrite, so copy it if it has to
// last.
const char* Tcl_wsa_strerror(int socket_error) {
  switch (socket_error) {
    case 10004: return "Winsock call interrupted.";
    case 10009: return "Bad file in call to Winsock.";
    case 10013: return "Bad access in call to Winsock.";
    case 10014: return "Bad argument in call to Winsock.";
    case 10022: return "Invalid call to Winsock.";
    case 10024: return "Out of file descriptors in call to Winsock.";
    case 10035: return "Winsock call would block.";
    case 10036: return "Blocking call to Winsock in progress.";
    case 10037: return "Winsock call already?";
    case 10038: return "Descriptor is not a socket.";
    case 10039: return "Need destination address in call to Winsock.";
    case 10040: return "Bad message size in call to Winsock.";
    case 10041: return "Bad protocall in call to Winsock.";
    case 10042: return "No such protocall option in call to Winsock.";
    case 10043: return "Protocol is unsupported in call to Winsock.";
    case 10044: return "Socket is unsupported by Winsock.";
    case 10045: return "Operation not supported in call to Winsock.";
    case 10046: return "Address family not supported this protocol in Winsock.";
    case 10048: return "Address already in use in call to Winsock.";
    case 10049: return "Address not available in call to Winsock.";
    case 10050: return "Network subsystem has failed in call to Winsock.";
    case 10051: return "Network is unreachable in call to Winsock.";
    case 10052: return "Network has been reset in call to Winsock.";
    case 10053: return "Connection was apported in call to Winsock.";
    case 10054: return "Connection was reset in call to Winsock.";
    case 10055: return "No buffer space is available in call to Winsock.";
    case 10056: return "Socket is already connected in call to Winsock.";
    case 10057: return "Socket is not connected in call to Winsock.";
    case 10058: return "Socket has been shut down in call to Winsock.";
    case 10059: return "Too many references in call to Winsock.";
    case 10060: return "Timed out in call to Winsock.";
    case 10061: return "Connection refused";
    case 10062: return "Loop in call to Winsock.";
    case 10063: return "Name too long in call to Winsock.";
    case 10064: return "Host is down in call to Winsock.";
    case 10065: return "Host is unreachable in call to Winsock.";
    case 10066: return "Not empty in call to Winsock.";
    // No case of tc_map_errno yields this number, nor 10091 to 10093 or 10101 below; these texts
    // serve numbers passed in directly.
    case 10067: return "Proclim? in call to Winsock.";
    case 10068: return "Users? in call to Winsock.";
    case 10069: return "Bad quote? in call to Winsock.";
    case 10070: return "Something is stale in call to Winsock.";
    case 10071: return "Remote error in call to Winsock.";
    case 10091: return "Winsock library is not yet ready for use.";
    case 10092: return "Winsock version not supported.";
    case 10093: return "Winsock library has not been initalized before use.";
    case 10101: return "Disconnected in call to Winsock.";
    case 11001: return "Host not found.";
    case 11002: return "Host not found, try again.";
    case 11003: return "Unrecoverable error in call to nameserver.";
    case 11004: return "No data record of requested type.";
    // 0 also lands here, so success gets the C library's text.
    default: return std::strerror(socket_error);
  }
}
