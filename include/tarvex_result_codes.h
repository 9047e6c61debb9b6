/*
 * tarvex: the result codes, one list.
 *
 * Every result code the library returns or delivers, in ascending order, as
 * one row X(name, value, text): its public name, its number and the fixed
 * text that tarvex_text gives for it. tarvex.h turns the rows into the
 * named constants and the library turns the same rows into tarvex_text's
 * table, so a code, its name and its text cannot part. A number without a
 * row has no name and the text "?".
 *
 * Included by tarvex.h; a host includes tarvex.h, not this file.
 */
#ifndef TARVEX_RESULT_CODES_H
#define TARVEX_RESULT_CODES_H

/* 0 and the errno-style codes: the Linux errno numbers on every platform. */
/* clang-format off */
#define TARVEX_RESULT_CODES_ERRNO(X) \
    X(TARVEX_OK,           0,     "0 == no error") \
    X(TARVEX_EPERM,        1,     "EPERM: Operation not permitted") \
    X(TARVEX_ENOENT,       2,     "ENOENT: No such file or directory") \
    X(TARVEX_ESRCH,        3,     "ESRCH: No such process") \
    X(TARVEX_EINTR,        4,     "EINTR: Interrupted system call") \
    X(TARVEX_EIO,          5,     "EIO: I/O error") \
    X(TARVEX_E2BIG,        7,     "E2BIG: Argument too big") \
    X(TARVEX_EBADF,        9,     "EBADF: Bad file descriptor/handle") \
    X(TARVEX_EAGAIN,       11,    "EAGAIN: Try again") \
    X(TARVEX_ENOMEM,       12,    "ENOMEM: Out of memory") \
    X(TARVEX_EACCES,       13,    "EACCES: Permission denied") \
    X(TARVEX_EFAULT,       14,    "EFAULT: Bad address") \
    X(TARVEX_EBUSY,        16,    "EBUSY: Device or resource busy") \
    X(TARVEX_EEXIST,       17,    "EEXIST: File exists") \
    X(TARVEX_EINVAL,       22,    "EINVAL: Invalid argument") \
    X(TARVEX_EMFILE,       24,    "EMFILE: Too many open files") \
    X(TARVEX_ENOSPC,       28,    "ENOSPC: No space left on device") \
    X(TARVEX_EDEADLK,      35,    "EDEADLK: Resource deadlock avoided") \
    X(TARVEX_ENAMETOOLONG, 36,    "ENAMETOOLONG: File name too long") \
    X(TARVEX_ENOSYS,       38,    "ENOSYS: Function not implemented") \
    X(TARVEX_ENOTEMPTY,    39,    "ENOTEMPTY: Directory not empty") \
    X(TARVEX_ENODATA,      61,    "ENODATA: No data available") \
    X(TARVEX_ENONET,       64,    "ENONET: Machine is not on the network") \
    X(TARVEX_ECOMM,        70,    "ECOMM: Communication error on send") \
    X(TARVEX_EPROTO,       71,    "EPROTO: Protocol error") \
    X(TARVEX_EOVERFLOW,    75,    "EOVERFLOW: Value too large for defined data type") \
    X(TARVEX_EBADFD,       77,    "EBADFD: Invalid file descriptor/handle") \
    X(TARVEX_ELIBACC,      79,    "ELIBACC: Can not access a needed shared library") \
    X(TARVEX_ELIBBAD,      80,    "ELIBBAD: Accessing a corrupted shared library") \
    X(TARVEX_ERESTART,     85,    "ERESTART: Interrupted system call should be restarted") \
    X(TARVEX_ENOTSOCK,     88,    "ENOTSOCK: Socket operation on non-socket") \
    X(TARVEX_EDESTADDRREQ, 89,    "EDESTADDRREQ: Destination address required") \
    X(TARVEX_EMSGSIZE,     90,    "EMSGSIZE: Message too long") \
    X(TARVEX_EOPNOTSUPP,   95,    "EOPNOTSUPP: Operation not supported") \
    X(TARVEX_EADDRINUSE,   98,    "EADDRINUSE: Address already in use") \
    X(TARVEX_ENETDOWN,     100,   "ENETDOWN: Network is down") \
    X(TARVEX_ENETUNREACH,  101,   "ENETUNREACH: Network is unreachable") \
    X(TARVEX_ENETRESET,    102,   "ENETRESET: Network dropped connection because of reset") \
    X(TARVEX_ECONNABORTED, 103,   "ECONNABORTED: Software caused connection abort") \
    X(TARVEX_ECONNRESET,   104,   "ECONNRESET: Connection reset by peer") \
    X(TARVEX_ENOBUFS,      105,   "ENOBUFS: No buffer space available") \
    X(TARVEX_EISCONN,      106,   "EISCONN: Transport endpoint is already connected") \
    X(TARVEX_ENOTCONN,     107,   "ENOTCONN: Transport endpoint is not connected") \
    X(TARVEX_ESHUTDOWN,    108,   "ESHUTDOWN: Cannot send after transport endpoint shutdown") \
    X(TARVEX_ETIMEDOUT,    110,   "ETIMEDOUT: Operation timed out") \
    X(TARVEX_ECONNREFUSED, 111,   "ECONNREFUSED: Connection refused") \
    X(TARVEX_EHOSTDOWN,    112,   "EHOSTDOWN: Host is down") \
    X(TARVEX_EHOSTUNREACH, 113,   "EHOSTUNREACH: No route to host") \
    X(TARVEX_EALREADY,     114,   "EALREADY: Operation already in progress") \
    X(TARVEX_EINPROGRESS,  115,   "EINPROGRESS: Operation now in progress") \
    X(TARVEX_ECANCELED,    125,   "ECANCELED: Operation Canceled") \
    X(TARVEX_ENOKEY,       126,   "ENOKEY: Required key not available") \
    X(TARVEX_EKEYEXPIRED,  127,   "EKEYEXPIRED: Key has expired") \
    X(TARVEX_EKEYREVOKED,  128,   "EKEYREVOKED: Key has been revoked") \
    X(TARVEX_EKEYREJECTED, 129,   "EKEYREJECTED: Key was rejected by service") \
    X(TARVEX_EVALIDCERT,   130,   "EVALIDCERT: Server certificate validation failed")

/* The library's own codes: upload service, failed Windows operations, HTTP,
 * protocol, proxy and thread failures. */
#define TARVEX_RESULT_CODES_OWN(X) \
    X(TARVEX_ENOUPLOAD,    1001,  "ENOUPLOAD: Upload request server error") \
    X(TARVEX_ENOSSLUPLOAD, 1002,  "ENOSSLUPLOAD: Upload on plain text not allowed") \
    X(TARVEX_EOPEN,        10001, "EOPEN: cannot open file") \
    X(TARVEX_EMAP,         10002, "EMAP: cannot map file") \
    X(TARVEX_EADAPTERS,    10003, "EADAPTERS: get adapters addresses faild") \
    X(TARVEX_EWSASTARTUP,  10004, "EWSASTARTUP: WSAStartup failed") \
    X(TARVEX_ENODSN,       10005, "ENODSN: no dns servers configured") \
    X(TARVEX_ESOCKET,      10006, "ESOCKET: cannot create socket") \
    X(TARVEX_ECREATEEVENT, 10007, "ECREATEEVENT: cannot create event") \
    X(TARVEX_ESENDTO,      10008, "ESENDTO: sendto function failed") \
    X(TARVEX_EMUTEX,       10009, "EMUTEX: cannot create mutex") \
    X(TARVEX_EOPENKEY,     10010, "EOPENKEY: cannot open registry key") \
    X(TARVEX_EREAD,        10011, "EREAD: read filed") \
    X(TARVEX_EWRITE,       10012, "EWRITE: write failed") \
    X(TARVEX_EIOCTL,       10013, "EIOCTL: ioctl failed") \
    X(TARVEX_E404,         20011, "E404: http not found") \
    X(TARVEX_E4XX,         20012, "E4XX: http 4__ error request error") \
    X(TARVEX_E5XX,         20013, "E5XX: http 5__ error internal server error") \
    X(TARVEX_EHTTPSTATUS,  20014, "EHTTPSTATUS: http status != 200") \
    X(TARVEX_ERESPDECODE,  20017, "ERESPDECODE: error decoding response") \
    X(TARVEX_ECOND,        20018, "ECOND: condition create error (CreateEvent)") \
    X(TARVEX_ENONAME,      20020, "ENONAME: server name cannot be resolved") \
    X(TARVEX_EPROXY,       20021, "EPROXY: proxy auth error") \
    X(TARVEX_ESSL,         20022, "ESSL: SSL error") \
    X(TARVEX_ESSLCERT,     20023, "ESSLCERT: SSL key/CA error") \
    X(TARVEX_ETHREAD,      20024, "ETHREAD: thread creation failed") \
    X(TARVEX_ETIMERQ,      20025, "ETIMERQ: timer qeueue creation failed") \
    X(TARVEX_ETIMERQTIMER, 20026, "ETIMERQTIMER: timer qeueue timer creation failed") \
    X(TARVEX_EPROXYCRED,   20028, "EPROXYCRED: set proxy user/pass failed") \
    X(TARVEX_E403,         20029, "E403: forbidden") \
    X(TARVEX_ECLIENTID,    20030, "ECLIENTID: Invalid Client ID") \
    X(TARVEX_E407,         20031, "E407: proxy authentication required or current credentials are invalid")

/* Certificate verification: 30000 + the verification error number of the
 * TLS library's 1.0.2 numbering; the texts are that numbering's own. */
#define TARVEX_RESULT_CODES_X509(X) \
    X(TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT,          30002, "TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT: unable to get issuer certificate") \
    X(TARVEX_EX509_V_UNABLE_TO_GET_CRL,                  30003, "TARVEX_EX509_V_UNABLE_TO_GET_CRL: unable to get certificate CRL") \
    X(TARVEX_EX509_V_UNABLE_TO_DECRYPT_CERT_SIGNATURE,   30004, "TARVEX_EX509_V_UNABLE_TO_DECRYPT_CERT_SIGNATURE: unable to decrypt certificate's signature") \
    X(TARVEX_EX509_V_UNABLE_TO_DECRYPT_CRL_SIGNATURE,    30005, "TARVEX_EX509_V_UNABLE_TO_DECRYPT_CRL_SIGNATURE: unable to decrypt CRL's signature") \
    X(TARVEX_EX509_V_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, 30006, "TARVEX_EX509_V_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: unable to decode issuer public key") \
    X(TARVEX_EX509_V_CERT_SIGNATURE_FAILURE,             30007, "TARVEX_EX509_V_CERT_SIGNATURE_FAILURE: certificate signature failure") \
    X(TARVEX_EX509_V_CRL_SIGNATURE_FAILURE,              30008, "TARVEX_EX509_V_CRL_SIGNATURE_FAILURE: CRL signature failure") \
    X(TARVEX_EX509_V_CERT_NOT_YET_VALID,                 30009, "TARVEX_EX509_V_CERT_NOT_YET_VALID: certificate is not yet valid") \
    X(TARVEX_EX509_V_CERT_HAS_EXPIRED,                   30010, "TARVEX_EX509_V_CERT_HAS_EXPIRED: certificate has expired") \
    X(TARVEX_EX509_V_CRL_NOT_YET_VALID,                  30011, "TARVEX_EX509_V_CRL_NOT_YET_VALID: CRL is not yet valid") \
    X(TARVEX_EX509_V_CRL_HAS_EXPIRED,                    30012, "TARVEX_EX509_V_CRL_HAS_EXPIRED: CRL has expired") \
    X(TARVEX_EX509_V_ERROR_IN_CERT_NOT_BEFORE_FIELD,     30013, "TARVEX_EX509_V_ERROR_IN_CERT_NOT_BEFORE_FIELD: format error in certificate's notBefore field") \
    X(TARVEX_EX509_V_ERROR_IN_CERT_NOT_AFTER_FIELD,      30014, "TARVEX_EX509_V_ERROR_IN_CERT_NOT_AFTER_FIELD: format error in certificate's notAfter field") \
    X(TARVEX_EX509_V_ERROR_IN_CRL_LAST_UPDATE_FIELD,     30015, "TARVEX_EX509_V_ERROR_IN_CRL_LAST_UPDATE_FIELD: format error in CRL's lastUpdate field") \
    X(TARVEX_EX509_V_ERROR_IN_CRL_NEXT_UPDATE_FIELD,     30016, "TARVEX_EX509_V_ERROR_IN_CRL_NEXT_UPDATE_FIELD: format error in CRL's nextUpdate field") \
    X(TARVEX_EX509_V_OUT_OF_MEM,                         30017, "TARVEX_EX509_V_OUT_OF_MEM: out of memory") \
    X(TARVEX_EX509_V_DEPTH_ZERO_SELF_SIGNED_CERT,        30018, "TARVEX_EX509_V_DEPTH_ZERO_SELF_SIGNED_CERT: self signed certificate") \
    X(TARVEX_EX509_V_SELF_SIGNED_CERT_IN_CHAIN,          30019, "TARVEX_EX509_V_SELF_SIGNED_CERT_IN_CHAIN: self signed certificate in certificate chain") \
    X(TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,  30020, "TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: unable to get local issuer certificate") \
    X(TARVEX_EX509_V_UNABLE_TO_VERIFY_LEAF_SIGNATURE,    30021, "TARVEX_EX509_V_UNABLE_TO_VERIFY_LEAF_SIGNATURE: unable to verify the first certificate") \
    X(TARVEX_EX509_V_CERT_CHAIN_TOO_LONG,                30022, "TARVEX_EX509_V_CERT_CHAIN_TOO_LONG: certificate chain too long") \
    X(TARVEX_EX509_V_CERT_REVOKED,                       30023, "TARVEX_EX509_V_CERT_REVOKED: certificate revoked") \
    X(TARVEX_EX509_V_INVALID_CA,                         30024, "TARVEX_EX509_V_INVALID_CA: invalid CA certificate") \
    X(TARVEX_EX509_V_PATH_LENGTH_EXCEEDED,               30025, "TARVEX_EX509_V_PATH_LENGTH_EXCEEDED: path length constraint exceeded") \
    X(TARVEX_EX509_V_INVALID_PURPOSE,                    30026, "TARVEX_EX509_V_INVALID_PURPOSE: unsupported certificate purpose") \
    X(TARVEX_EX509_V_CERT_UNTRUSTED,                     30027, "TARVEX_EX509_V_CERT_UNTRUSTED: certificate not trusted") \
    X(TARVEX_EX509_V_CERT_REJECTED,                      30028, "TARVEX_EX509_V_CERT_REJECTED: certificate rejected") \
    X(TARVEX_EX509_V_SUBJECT_ISSUER_MISMATCH,            30029, "TARVEX_EX509_V_SUBJECT_ISSUER_MISMATCH: subject issuer mismatch") \
    X(TARVEX_EX509_V_AKID_SKID_MISMATCH,                 30030, "TARVEX_EX509_V_AKID_SKID_MISMATCH: authority and subject key identifier mismatch") \
    X(TARVEX_EX509_V_AKID_ISSUER_SERIAL_MISMATCH,        30031, "TARVEX_EX509_V_AKID_ISSUER_SERIAL_MISMATCH: authority and issuer serial number mismatch") \
    X(TARVEX_EX509_V_KEYUSAGE_NO_CERTSIGN,               30032, "TARVEX_EX509_V_KEYUSAGE_NO_CERTSIGN: key usage does not include certificate signing") \
    X(TARVEX_EX509_V_UNABLE_TO_GET_CRL_ISSUER,           30033, "TARVEX_EX509_V_UNABLE_TO_GET_CRL_ISSUER: unable to get CRL issuer certificate") \
    X(TARVEX_EX509_V_UNHANDLED_CRITICAL_EXTENSION,       30034, "TARVEX_EX509_V_UNHANDLED_CRITICAL_EXTENSION: unhandled critical extension") \
    X(TARVEX_EX509_V_KEYUSAGE_NO_CRL_SIGN,               30035, "TARVEX_EX509_V_KEYUSAGE_NO_CRL_SIGN: key usage does not include CRL signing") \
    X(TARVEX_EX509_V_UNHANDLED_CRITICAL_CRL_EXTENSION,   30036, "TARVEX_EX509_V_UNHANDLED_CRITICAL_CRL_EXTENSION: unhandled critical CRL extension") \
    X(TARVEX_EX509_V_INVALID_NON_CA,                     30037, "TARVEX_EX509_V_INVALID_NON_CA: invalid non-CA certificate (has CA markings)") \
    X(TARVEX_EX509_V_PROXY_PATH_LENGTH_EXCEEDED,         30038, "TARVEX_EX509_V_PROXY_PATH_LENGTH_EXCEEDED: proxy path length constraint exceeded") \
    X(TARVEX_EX509_V_KEYUSAGE_NO_DIGITAL_SIGNATURE,      30039, "TARVEX_EX509_V_KEYUSAGE_NO_DIGITAL_SIGNATURE: key usage does not include digital signature") \
    X(TARVEX_EX509_V_PROXY_CERTIFICATES_NOT_ALLOWED,     30040, "TARVEX_EX509_V_PROXY_CERTIFICATES_NOT_ALLOWED: proxy certificates not allowed, please set the appropriate flag") \
    X(TARVEX_EX509_V_INVALID_EXTENSION,                  30041, "TARVEX_EX509_V_INVALID_EXTENSION: invalid or inconsistent certificate extension") \
    X(TARVEX_EX509_V_INVALID_POLICY_EXTENSION,           30042, "TARVEX_EX509_V_INVALID_POLICY_EXTENSION: invalid or inconsistent certificate policy extension") \
    X(TARVEX_EX509_V_NO_EXPLICIT_POLICY,                 30043, "TARVEX_EX509_V_NO_EXPLICIT_POLICY: no explicit policy") \
    X(TARVEX_EX509_V_DIFFERENT_CRL_SCOPE,                30044, "TARVEX_EX509_V_DIFFERENT_CRL_SCOPE: Different CRL scope") \
    X(TARVEX_EX509_V_UNSUPPORTED_EXTENSION_FEATURE,      30045, "TARVEX_EX509_V_UNSUPPORTED_EXTENSION_FEATURE: Unsupported extension feature") \
    X(TARVEX_EX509_V_UNNESTED_RESOURCE,                  30046, "TARVEX_EX509_V_UNNESTED_RESOURCE: RFC 3779 resource not subset of parent's resources") \
    X(TARVEX_EX509_V_PERMITTED_VIOLATION,                30047, "TARVEX_EX509_V_PERMITTED_VIOLATION: permitted subtree violation") \
    X(TARVEX_EX509_V_EXCLUDED_VIOLATION,                 30048, "TARVEX_EX509_V_EXCLUDED_VIOLATION: excluded subtree violation") \
    X(TARVEX_EX509_V_SUBTREE_MINMAX,                     30049, "TARVEX_EX509_V_SUBTREE_MINMAX: name constraints minimum and maximum not supported") \
    X(TARVEX_EX509_V_APPLICATION_VERIFICATION,           30050, "TARVEX_EX509_V_APPLICATION_VERIFICATION: application verification failure") \
    X(TARVEX_EX509_V_UNSUPPORTED_CONSTRAINT_TYPE,        30051, "TARVEX_EX509_V_UNSUPPORTED_CONSTRAINT_TYPE: unsupported name constraint type") \
    X(TARVEX_EX509_V_UNSUPPORTED_CONSTRAINT_SYNTAX,      30052, "TARVEX_EX509_V_UNSUPPORTED_CONSTRAINT_SYNTAX: unsupported or invalid name constraint syntax") \
    X(TARVEX_EX509_V_UNSUPPORTED_NAME_SYNTAX,            30053, "TARVEX_EX509_V_UNSUPPORTED_NAME_SYNTAX: unsupported or invalid name syntax") \
    X(TARVEX_EX509_V_CRL_PATH_VALIDATION_ERROR,          30054, "TARVEX_EX509_V_CRL_PATH_VALIDATION_ERROR: CRL path validation error")

/* Every row, in ascending order of value. */
#define TARVEX_RESULT_CODES(X) \
    TARVEX_RESULT_CODES_ERRNO(X) \
    TARVEX_RESULT_CODES_OWN(X) \
    TARVEX_RESULT_CODES_X509(X)

/* clang-format on */
#endif /* TARVEX_RESULT_CODES_H */
