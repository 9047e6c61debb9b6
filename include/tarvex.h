/* Placeholder until the public interface is written. */
#ifndef TARVEX_H
#define TARVEX_H
#if defined(_WIN32)
#  define TARVEX_CALL __stdcall
#  if defined(TARVEX_BUILDING)
#    define TARVEX_API __declspec(dllexport)
#  else
#    define TARVEX_API __declspec(dllimport)
#  endif
#else
#  define TARVEX_CALL
#  define TARVEX_API __attribute__((visibility("default")))
#endif
/* Result codes. 0 is success; every code is positive. */
#define TARVEX_OK 0
#define TARVEX_EPERM                  1
#define TARVEX_ENOENT                 2
#define TARVEX_ESRCH                  3
#define TARVEX_EINTR                  4
#define TARVEX_EIO                    5
#define TARVEX_E2BIG                  7
#define TARVEX_EBADF                  9
#define TARVEX_EAGAIN                 11
#define TARVEX_ENOMEM                 12
#define TARVEX_EACCES                 13
#define TARVEX_EFAULT                 14
#define TARVEX_EBUSY                  16
#define TARVEX_EEXIST                 17
#define TARVEX_EINVAL                 22
#define TARVEX_EMFILE                 24
#define TARVEX_ENOSPC                 28
#define TARVEX_ENAMETOOLONG           36
#define TARVEX_ENOSYS                 38
#define TARVEX_ENOTEMPTY              39
#define TARVEX_ENODATA                61
#define TARVEX_ENONET                 64
#define TARVEX_ECOMM                  70
#define TARVEX_EPROTO                 71
#define TARVEX_EOVERFLOW              75
#define TARVEX_EBADFD                 77
#define TARVEX_ELIBACC                79
#define TARVEX_ELIBBAD                80
#define TARVEX_ERESTART               85
#define TARVEX_ENOTSOCK               88
#define TARVEX_EDESTADDRREQ           89
#define TARVEX_EMSGSIZE               90
#define TARVEX_EOPNOTSUPP             95
#define TARVEX_EADDRINUSE             98
#define TARVEX_ENETDOWN               100
#define TARVEX_ENETUNREACH            101
#define TARVEX_ENETRESET              102
#define TARVEX_ECONNABORTED           103
#define TARVEX_ECONNRESET             104
#define TARVEX_ENOBUFS                105
#define TARVEX_EISCONN                106
#define TARVEX_ENOTCONN               107
#define TARVEX_ESHUTDOWN              108
#define TARVEX_ETIMEDOUT              110
#define TARVEX_ECONNREFUSED           111
#define TARVEX_EHOSTDOWN              112
#define TARVEX_EHOSTUNREACH           113
#define TARVEX_EALREADY               114
#define TARVEX_EINPROGRESS            115
#define TARVEX_ECANCELED              125
#define TARVEX_ENOKEY                 126
#define TARVEX_EKEYEXPIRED            127
#define TARVEX_EKEYREVOKED            128
#define TARVEX_EKEYREJECTED           129
#define TARVEX_EVALIDCERT             130
#define TARVEX_ENOUPLOAD              1001
#define TARVEX_ENOSSLUPLOAD           1002
#define TARVEX_EOPEN                  10001
#define TARVEX_EMAP                   10002
#define TARVEX_EADAPTERS              10003
#define TARVEX_EWSASTARTUP            10004
#define TARVEX_ENODSN                 10005
#define TARVEX_ESOCKET                10006
#define TARVEX_ECREATEEVENT           10007
#define TARVEX_ESENDTO                10008
#define TARVEX_EMUTEX                 10009
#define TARVEX_EOPENKEY               10010
#define TARVEX_EREAD                  10011
#define TARVEX_EWRITE                 10012
#define TARVEX_EIOCTL                 10013
#define TARVEX_E404                   20011
#define TARVEX_E4XX                   20012
#define TARVEX_E5XX                   20013
#define TARVEX_EHTTPSTATUS            20014
#define TARVEX_ERESPDECODE            20017
#define TARVEX_ECOND                  20018
#define TARVEX_ENONAME                20020
#define TARVEX_EPROXY                 20021
#define TARVEX_ESSL                   20022
#define TARVEX_ESSLCERT               20023
#define TARVEX_ETHREAD                20024
#define TARVEX_ETIMERQ                20025
#define TARVEX_ETIMERQTIMER           20026
#define TARVEX_EPROXYCRED             20028
#define TARVEX_E403                   20029
#define TARVEX_ECLIENTID              20030
#define TARVEX_E407                   20031

/* Certificate verification: 30000 + the verification error number. */
#define TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT                30002
#define TARVEX_EX509_V_UNABLE_TO_GET_CRL                        30003
#define TARVEX_EX509_V_UNABLE_TO_DECRYPT_CERT_SIGNATURE         30004
#define TARVEX_EX509_V_UNABLE_TO_DECRYPT_CRL_SIGNATURE          30005
#define TARVEX_EX509_V_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY       30006
#define TARVEX_EX509_V_CERT_SIGNATURE_FAILURE                   30007
#define TARVEX_EX509_V_CRL_SIGNATURE_FAILURE                    30008
#define TARVEX_EX509_V_CERT_NOT_YET_VALID                       30009
#define TARVEX_EX509_V_CERT_HAS_EXPIRED                         30010
#define TARVEX_EX509_V_CRL_NOT_YET_VALID                        30011
#define TARVEX_EX509_V_CRL_HAS_EXPIRED                          30012
#define TARVEX_EX509_V_ERROR_IN_CERT_NOT_BEFORE_FIELD           30013
#define TARVEX_EX509_V_ERROR_IN_CERT_NOT_AFTER_FIELD            30014
#define TARVEX_EX509_V_ERROR_IN_CRL_LAST_UPDATE_FIELD           30015
#define TARVEX_EX509_V_ERROR_IN_CRL_NEXT_UPDATE_FIELD           30016
#define TARVEX_EX509_V_OUT_OF_MEM                               30017
#define TARVEX_EX509_V_DEPTH_ZERO_SELF_SIGNED_CERT              30018
#define TARVEX_EX509_V_SELF_SIGNED_CERT_IN_CHAIN                30019
#define TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT_LOCALLY        30020
#define TARVEX_EX509_V_UNABLE_TO_VERIFY_LEAF_SIGNATURE          30021
#define TARVEX_EX509_V_CERT_CHAIN_TOO_LONG                      30022
#define TARVEX_EX509_V_CERT_REVOKED                             30023
#define TARVEX_EX509_V_INVALID_CA                               30024
#define TARVEX_EX509_V_PATH_LENGTH_EXCEEDED                     30025
#define TARVEX_EX509_V_INVALID_PURPOSE                          30026
#define TARVEX_EX509_V_CERT_UNTRUSTED                           30027
#define TARVEX_EX509_V_CERT_REJECTED                            30028
#define TARVEX_EX509_V_SUBJECT_ISSUER_MISMATCH                  30029
#define TARVEX_EX509_V_AKID_SKID_MISMATCH                       30030
#define TARVEX_EX509_V_AKID_ISSUER_SERIAL_MISMATCH              30031
#define TARVEX_EX509_V_KEYUSAGE_NO_CERTSIGN                     30032
#define TARVEX_EX509_V_UNABLE_TO_GET_CRL_ISSUER                 30033
#define TARVEX_EX509_V_UNHANDLED_CRITICAL_EXTENSION             30034
#define TARVEX_EX509_V_KEYUSAGE_NO_CRL_SIGN                     30035
#define TARVEX_EX509_V_UNHANDLED_CRITICAL_CRL_EXTENSION         30036
#define TARVEX_EX509_V_INVALID_NON_CA                           30037
#define TARVEX_EX509_V_PROXY_PATH_LENGTH_EXCEEDED               30038
#define TARVEX_EX509_V_KEYUSAGE_NO_DIGITAL_SIGNATURE            30039
#define TARVEX_EX509_V_PROXY_CERTIFICATES_NOT_ALLOWED           30040
#define TARVEX_EX509_V_INVALID_EXTENSION                        30041
#define TARVEX_EX509_V_INVALID_POLICY_EXTENSION                 30042
#define TARVEX_EX509_V_NO_EXPLICIT_POLICY                       30043
#define TARVEX_EX509_V_DIFFERENT_CRL_SCOPE                      30044
#define TARVEX_EX509_V_UNSUPPORTED_EXTENSION_FEATURE            30045
#define TARVEX_EX509_V_UNNESTED_RESOURCE                        30046
#define TARVEX_EX509_V_PERMITTED_VIOLATION                      30047
#define TARVEX_EX509_V_EXCLUDED_VIOLATION                       30048
#define TARVEX_EX509_V_SUBTREE_MINMAX                           30049
#define TARVEX_EX509_V_APPLICATION_VERIFICATION                 30050
#define TARVEX_EX509_V_UNSUPPORTED_CONSTRAINT_TYPE              30051
#define TARVEX_EX509_V_UNSUPPORTED_CONSTRAINT_SYNTAX            30052
#define TARVEX_EX509_V_UNSUPPORTED_NAME_SYNTAX                  30053
#define TARVEX_EX509_V_CRL_PATH_VALIDATION_ERROR                30054

#ifdef __cplusplus
extern "C" {
#endif
TARVEX_API const char* TARVEX_CALL tarvex_text(int code);
#ifdef __cplusplus
}
#endif
#endif
