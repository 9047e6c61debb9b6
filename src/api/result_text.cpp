// Texts of the result codes: one constant table, sorted by code, read by a
// binary search. Every code without an entry has the text "?".
#include "tarvex.h"

#include "platform/platform.h"

struct result_text {
    u32 code;
    const char* text;
};

// Certificate-verification texts (30002 to 30054) are those of the TLS
// library's 1.0.2 numbering, kept here so that they do not change with the
// TLS library in use.
static const result_text result_texts[] = {
    {0, "0 == no error"},
    {1, "EPERM: Operation not permitted"},
    {2, "ENOENT: No such file or directory"},
    {3, "ESRCH: No such process"},
    {4, "EINTR: Interrupted system call"},
    {5, "EIO: I/O error"},
    {7, "E2BIG: Argument too big"},
    {9, "EBADF: Bad file descriptor/handle"},
    {11, "EAGAIN: Try again"},
    {12, "ENOMEM: Out of memory"},
    {13, "EACCES: Permission denied"},
    {14, "EFAULT: Bad address"},
    {16, "EBUSY: Device or resource busy"},
    {17, "EEXIST: File exists"},
    {22, "EINVAL: Invalid argument"},
    {24, "EMFILE: Too many open files"},
    {28, "ENOSPC: No space left on device"},
    {36, "ENAMETOOLONG: File name too long"},
    {38, "ENOSYS: Function not implemented"},
    {39, "ENOTEMPTY: Directory not empty"},
    {61, "ENODATA: No data available"},
    {64, "ENONET: Machine is not on the network"},
    {70, "ECOMM: Communication error on send"},
    {71, "EPROTO: Protocol error"},
    {75, "EOVERFLOW: Value too large for defined data type"},
    {77, "EBADFD: Invalid file descriptor/handle"},
    {79, "ELIBACC: Can not access a needed shared library"},
    {80, "ELIBBAD: Accessing a corrupted shared library"},
    {85, "ERESTART: Interrupted system call should be restarted"},
    {88, "ENOTSOCK: Socket operation on non-socket"},
    {89, "EDESTADDRREQ: Destination address required"},
    {90, "EMSGSIZE: Message too long"},
    {95, "EOPNOTSUPP: Operation not supported"},
    {98, "EADDRINUSE: Address already in use"},
    {100, "ENETDOWN: Network is down"},
    {101, "ENETUNREACH: Network is unreachable"},
    {102, "ENETRESET: Network dropped connection because of reset"},
    {103, "ECONNABORTED: Software caused connection abort"},
    {104, "ECONNRESET: Connection reset by peer"},
    {105, "ENOBUFS: No buffer space available"},
    {106, "EISCONN: Transport endpoint is already connected"},
    {107, "ENOTCONN: Transport endpoint is not connected"},
    {108, "ESHUTDOWN: Cannot send after transport endpoint shutdown"},
    {110, "ETIMEDOUT: Operation timed out"},
    {111, "ECONNREFUSED: Connection refused"},
    {112, "EHOSTDOWN: Host is down"},
    {113, "EHOSTUNREACH: No route to host"},
    {114, "EALREADY: Operation already in progress"},
    {115, "EINPROGRESS: Operation now in progress"},
    {125, "ECANCELED: Operation Canceled"},
    {126, "ENOKEY: Required key not available"},
    {127, "EKEYEXPIRED: Key has expired"},
    {128, "EKEYREVOKED: Key has been revoked"},
    {129, "EKEYREJECTED: Key was rejected by service"},
    {130, "EVALIDCERT: Server certificate validation failed"},
    {1001, "ENOUPLOAD: Upload request server error"},
    {1002, "ENOSSLUPLOAD: Upload on plain text not allowed"},
    {10001, "EOPEN: cannot open file"},
    {10002, "EMAP: cannot map file"},
    {10003, "EADAPTERS: get adapters addresses faild"},
    {10004, "EWSASTARTUP: WSAStartup failed"},
    {10005, "ENODSN: no dns servers configured"},
    {10006, "ESOCKET: cannot create socket"},
    {10007, "ECREATEEVENT: cannot create event"},
    {10008, "ESENDTO: sendto function failed"},
    {10009, "EMUTEX: cannot create mutex"},
    {10010, "EOPENKEY: cannot open registry key"},
    {10011, "EREAD: read filed"},
    {10012, "EWRITE: write failed"},
    {10013, "EIOCTL: ioctl failed"},
    {20011, "E404: http not found"},
    {20012, "E4XX: http 4__ error request error"},
    {20013, "E5XX: http 5__ error internal server error"},
    {20014, "EHTTPSTATUS: http status != 200"},
    {20017, "ERESPDECODE: error decoding response"},
    {20018, "ECOND: condition create error (CreateEvent)"},
    {20020, "ENONAME: server name cannot be resolved"},
    {20021, "EPROXY: proxy auth error"},
    {20022, "ESSL: SSL error"},
    {20023, "ESSLCERT: SSL key/CA error"},
    {20024, "ETHREAD: thread creation failed"},
    {20025, "ETIMERQ: timer qeueue creation failed"},
    {20026, "ETIMERQTIMER: timer qeueue timer creation failed"},
    {20028, "EPROXYCRED: set proxy user/pass failed"},
    {20029, "E403: forbidden"},
    {20030, "ECLIENTID: Invalid Client ID"},
    {20031, "E407: proxy authentication required or current credentials are invalid"},
    {30002, "TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT: unable to get issuer certificate"},
    {30003, "TARVEX_EX509_V_UNABLE_TO_GET_CRL: unable to get certificate CRL"},
    {30004, "TARVEX_EX509_V_UNABLE_TO_DECRYPT_CERT_SIGNATURE: unable to decrypt certificate's signature"},
    {30005, "TARVEX_EX509_V_UNABLE_TO_DECRYPT_CRL_SIGNATURE: unable to decrypt CRL's signature"},
    {30006, "TARVEX_EX509_V_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: unable to decode issuer public key"},
    {30007, "TARVEX_EX509_V_CERT_SIGNATURE_FAILURE: certificate signature failure"},
    {30008, "TARVEX_EX509_V_CRL_SIGNATURE_FAILURE: CRL signature failure"},
    {30009, "TARVEX_EX509_V_CERT_NOT_YET_VALID: certificate is not yet valid"},
    {30010, "TARVEX_EX509_V_CERT_HAS_EXPIRED: certificate has expired"},
    {30011, "TARVEX_EX509_V_CRL_NOT_YET_VALID: CRL is not yet valid"},
    {30012, "TARVEX_EX509_V_CRL_HAS_EXPIRED: CRL has expired"},
    {30013, "TARVEX_EX509_V_ERROR_IN_CERT_NOT_BEFORE_FIELD: format error in certificate's notBefore field"},
    {30014, "TARVEX_EX509_V_ERROR_IN_CERT_NOT_AFTER_FIELD: format error in certificate's notAfter field"},
    {30015, "TARVEX_EX509_V_ERROR_IN_CRL_LAST_UPDATE_FIELD: format error in CRL's lastUpdate field"},
    {30016, "TARVEX_EX509_V_ERROR_IN_CRL_NEXT_UPDATE_FIELD: format error in CRL's nextUpdate field"},
    {30017, "TARVEX_EX509_V_OUT_OF_MEM: out of memory"},
    {30018, "TARVEX_EX509_V_DEPTH_ZERO_SELF_SIGNED_CERT: self signed certificate"},
    {30019, "TARVEX_EX509_V_SELF_SIGNED_CERT_IN_CHAIN: self signed certificate in certificate chain"},
    {30020, "TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: unable to get local issuer certificate"},
    {30021, "TARVEX_EX509_V_UNABLE_TO_VERIFY_LEAF_SIGNATURE: unable to verify the first certificate"},
    {30022, "TARVEX_EX509_V_CERT_CHAIN_TOO_LONG: certificate chain too long"},
    {30023, "TARVEX_EX509_V_CERT_REVOKED: certificate revoked"},
    {30024, "TARVEX_EX509_V_INVALID_CA: invalid CA certificate"},
    {30025, "TARVEX_EX509_V_PATH_LENGTH_EXCEEDED: path length constraint exceeded"},
    {30026, "TARVEX_EX509_V_INVALID_PURPOSE: unsupported certificate purpose"},
    {30027, "TARVEX_EX509_V_CERT_UNTRUSTED: certificate not trusted"},
    {30028, "TARVEX_EX509_V_CERT_REJECTED: certificate rejected"},
    {30029, "TARVEX_EX509_V_SUBJECT_ISSUER_MISMATCH: subject issuer mismatch"},
    {30030, "TARVEX_EX509_V_AKID_SKID_MISMATCH: authority and subject key identifier mismatch"},
    {30031, "TARVEX_EX509_V_AKID_ISSUER_SERIAL_MISMATCH: authority and issuer serial number mismatch"},
    {30032, "TARVEX_EX509_V_KEYUSAGE_NO_CERTSIGN: key usage does not include certificate signing"},
    {30033, "TARVEX_EX509_V_UNABLE_TO_GET_CRL_ISSUER: unable to get CRL issuer certificate"},
    {30034, "TARVEX_EX509_V_UNHANDLED_CRITICAL_EXTENSION: unhandled critical extension"},
    {30035, "TARVEX_EX509_V_KEYUSAGE_NO_CRL_SIGN: key usage does not include CRL signing"},
    {30036, "TARVEX_EX509_V_UNHANDLED_CRITICAL_CRL_EXTENSION: unhandled critical CRL extension"},
    {30037, "TARVEX_EX509_V_INVALID_NON_CA: invalid non-CA certificate (has CA markings)"},
    {30038, "TARVEX_EX509_V_PROXY_PATH_LENGTH_EXCEEDED: proxy path length constraint exceeded"},
    {30039, "TARVEX_EX509_V_KEYUSAGE_NO_DIGITAL_SIGNATURE: key usage does not include digital signature"},
    {30040, "TARVEX_EX509_V_PROXY_CERTIFICATES_NOT_ALLOWED: proxy certificates not allowed, please set the appropriate flag"},
    {30041, "TARVEX_EX509_V_INVALID_EXTENSION: invalid or inconsistent certificate extension"},
    {30042, "TARVEX_EX509_V_INVALID_POLICY_EXTENSION: invalid or inconsistent certificate policy extension"},
    {30043, "TARVEX_EX509_V_NO_EXPLICIT_POLICY: no explicit policy"},
    {30044, "TARVEX_EX509_V_DIFFERENT_CRL_SCOPE: Different CRL scope"},
    {30045, "TARVEX_EX509_V_UNSUPPORTED_EXTENSION_FEATURE: Unsupported extension feature"},
    {30046, "TARVEX_EX509_V_UNNESTED_RESOURCE: RFC 3779 resource not subset of parent's resources"},
    {30047, "TARVEX_EX509_V_PERMITTED_VIOLATION: permitted subtree violation"},
    {30048, "TARVEX_EX509_V_EXCLUDED_VIOLATION: excluded subtree violation"},
    {30049, "TARVEX_EX509_V_SUBTREE_MINMAX: name constraints minimum and maximum not supported"},
    {30050, "TARVEX_EX509_V_APPLICATION_VERIFICATION: application verification failure"},
    {30051, "TARVEX_EX509_V_UNSUPPORTED_CONSTRAINT_TYPE: unsupported name constraint type"},
    {30052, "TARVEX_EX509_V_UNSUPPORTED_CONSTRAINT_SYNTAX: unsupported or invalid name constraint syntax"},
    {30053, "TARVEX_EX509_V_UNSUPPORTED_NAME_SYNTAX: unsupported or invalid name syntax"},
    {30054, "TARVEX_EX509_V_CRL_PATH_VALIDATION_ERROR: CRL path validation error"},
};

static const u32 result_text_count = sizeof result_texts / sizeof result_texts[0];

extern "C" TARVEX_API const char* TARVEX_CALL tarvex_text(uint32_t code)
{
    u32 lo = 0;
    u32 hi = result_text_count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (result_texts[mid].code == code)
            return result_texts[mid].text;
        if (result_texts[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return "?";
}
