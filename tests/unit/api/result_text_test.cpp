// tarvex_text: every code with a text, the header's constants behind them,
// and "?" for everything else.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tarvex.h"

namespace {

// Checks that tarvex_text gives the exact string for each code with a text, and "?" for the others
// it tries. The expected values come from three places: a table of general codes here, a
// tab-separated data file for the certificate codes, and a few certificate texts quoted in place.
// The header's constants are compared with literal numbers, so a renumbered constant fails even if
// its text moved with it. A last sweep counts the codes that have a text, which catches an added
// one that no table lists. The tests share only the read-only table and can run in any order.
struct named_text {
    uint32_t number;    // the code as documented
    uint32_t constant;  // the header's constant for it
    // Held without the TARVEX_ prefix, as it stands at the start of the text: the constant is
    // TARVEX_EPERM, the text begins "EPERM: ".
    const char* name;
    // Compared character for character with what follows "NAME: ", so spelling and capitals here
    // must match the library's string exactly.
    const char* description;
};

// The name is used only with # and ##, which take the argument unexpanded. That matters because
// names such as EPERM may be macros from the system's errno header: ROW(1, EPERM, ...) still gives
// TARVEX_EPERM and "EPERM". Passing the name on through a second macro would let it expand to its
// number first.
#define ROW(number, name, description)                                                             \
  { number, TARVEX_##name, #name, description }

// Codes 1 to 130 and the library's own codes: "NAME: description".
const named_text named_texts[] = {
    ROW(1, EPERM, "Operation not permitted"),
    ROW(2, ENOENT, "No such file or directory"),
    ROW(3, ESRCH, "No such process"),
    ROW(4, EINTR, "Interrupted system call"),
    ROW(5, EIO, "I/O error"),
    ROW(7, E2BIG, "Argument too big"),
    ROW(9, EBADF, "Bad file descriptor/handle"),
    ROW(11, EAGAIN, "Try again"),
    ROW(12, ENOMEM, "Out of memory"),
    ROW(13, EACCES, "Permission denied"),
    ROW(14, EFAULT, "Bad address"),
    ROW(16, EBUSY, "Device or resource busy"),
    ROW(17, EEXIST, "File exists"),
    ROW(22, EINVAL, "Invalid argument"),
    ROW(24, EMFILE, "Too many open files"),
    ROW(28, ENOSPC, "No space left on device"),
    ROW(35, EDEADLK, "Resource deadlock avoided"),
    ROW(36, ENAMETOOLONG, "File name too long"),
    ROW(38, ENOSYS, "Function not implemented"),
    ROW(39, ENOTEMPTY, "Directory not empty"),
    ROW(61, ENODATA, "No data available"),
    ROW(64, ENONET, "Machine is not on the network"),
    ROW(70, ECOMM, "Communication error on send"),
    ROW(71, EPROTO, "Protocol error"),
    ROW(75, EOVERFLOW, "Value too large for defined data type"),
    ROW(77, EBADFD, "Invalid file descriptor/handle"),
    ROW(79, ELIBACC, "Can not access a needed shared library"),
    ROW(80, ELIBBAD, "Accessing a corrupted shared library"),
    ROW(85, ERESTART, "Interrupted system call should be restarted"),
    ROW(88, ENOTSOCK, "Socket operation on non-socket"),
    ROW(89, EDESTADDRREQ, "Destination address required"),
    ROW(90, EMSGSIZE, "Message too long"),
    ROW(95, EOPNOTSUPP, "Operation not supported"),
    ROW(98, EADDRINUSE, "Address already in use"),
    ROW(100, ENETDOWN, "Network is down"),
    ROW(101, ENETUNREACH, "Network is unreachable"),
    ROW(102, ENETRESET, "Network dropped connection because of reset"),
    ROW(103, ECONNABORTED, "Software caused connection abort"),
    ROW(104, ECONNRESET, "Connection reset by peer"),
    ROW(105, ENOBUFS, "No buffer space available"),
    ROW(106, EISCONN, "Transport endpoint is already connected"),
    ROW(107, ENOTCONN, "Transport endpoint is not connected"),
    ROW(108, ESHUTDOWN, "Cannot send after transport endpoint shutdown"),
    ROW(110, ETIMEDOUT, "Operation timed out"),
    ROW(111, ECONNREFUSED, "Connection refused"),
    ROW(112, EHOSTDOWN, "Host is down"),
    ROW(113, EHOSTUNREACH, "No route to host"),
    ROW(114, EALREADY, "Operation already in progress"),
    ROW(115, EINPROGRESS, "Operation now in progress"),
    ROW(125, ECANCELED, "Operation Canceled"),
    ROW(126, ENOKEY, "Required key not available"),
    ROW(127, EKEYEXPIRED, "Key has expired"),
    ROW(128, EKEYREVOKED, "Key has been revoked"),
    ROW(129, EKEYREJECTED, "Key was rejected by service"),
    ROW(130, EVALIDCERT, "Server certificate validation failed"),
    ROW(1001, ENOUPLOAD, "Upload request server error"),
    ROW(1002, ENOSSLUPLOAD, "Upload on plain text not allowed"),
    ROW(10001, EOPEN, "cannot open file"),
    ROW(10002, EMAP, "cannot map file"),
    ROW(10003, EADAPTERS, "get adapters addresses faild"),
    ROW(10004, EWSASTARTUP, "WSAStartup failed"),
    ROW(10005, ENODSN, "no dns servers configured"),
    ROW(10006, ESOCKET, "cannot create socket"),
    ROW(10007, ECREATEEVENT, "cannot create event"),
    ROW(10008, ESENDTO, "sendto function failed"),
    ROW(10009, EMUTEX, "cannot create mutex"),
    ROW(10010, EOPENKEY, "cannot open registry key"),
    ROW(10011, EREAD, "read filed"),
    ROW(10012, EWRITE, "write failed"),
    ROW(10013, EIOCTL, "ioctl failed"),
    ROW(20011, E404, "http not found"),
    ROW(20012, E4XX, "http 4__ error request error"),
    ROW(20013, E5XX, "http 5__ error internal server error"),
    ROW(20014, EHTTPSTATUS, "http status != 200"),
    ROW(20017, ERESPDECODE, "error decoding response"),
    ROW(20018, ECOND, "condition create error (CreateEvent)"),
    ROW(20020, ENONAME, "server name cannot be resolved"),
    ROW(20021, EPROXY, "proxy auth error"),
    ROW(20022, ESSL, "SSL error"),
    ROW(20023, ESSLCERT, "SSL key/CA error"),
    ROW(20024, ETHREAD, "thread creation failed"),
    ROW(20025, ETIMERQ, "timer qeueue creation failed"),
    ROW(20026, ETIMERQTIMER, "timer qeueue timer creation failed"),
    ROW(20028, EPROXYCRED, "set proxy user/pass failed"),
    ROW(20029, E403, "forbidden"),
    ROW(20030, ECLIENTID, "Invalid Client ID"),
    ROW(20031, E407, "proxy authentication required or current credentials are invalid"),
};

#undef ROW

TEST(ResultText, NamedCodesHaveTheirTexts) {
    EXPECT_EQ(0u, static_cast<uint32_t>(TARVEX_OK));
    // Zero is checked apart from the table because its text does not have the "NAME: description"
    // form.
    EXPECT_STREQ("0 == no error", tarvex_text(TARVEX_OK));
    // The checks in the loop are EXPECTs, so one wrong row does not hide the rows after it; the
    // trace adds the row's name to a failure.
    for (const named_text& row : named_texts) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.number, row.constant);
        // The lookup uses the literal number and not the constant, so a wrong constant and a wrong
        // text show up as separate failures. Row 1 expects "EPERM: Operation not permitted".
        EXPECT_EQ(std::string(row.name) + ": " + row.description, tarvex_text(row.number));
    }
}

// The certificate-verification texts, read from the data file that lists
// them: 30000 + n, "TARVEX_EX509_V_" + name + ": " + description.
TEST(ResultText, CertificateCodesFollowTheDataFile) {
    // TARVEX_SOURCE_DIR has to be a string literal, since it is joined to the path at compile
    // time. The absolute path it allows would keep the test independent of the working directory.
    std::ifstream in(TARVEX_SOURCE_DIR "/tests/data/x509-verify-texts.tsv");
    ASSERT_TRUE(in.good());
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        // Blank lines and # lines are skipped before the row count, so they can be added freely.
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string number, name, description;
        // The first two fields end at a tab and the third takes the rest of the line, so a
        // description may itself contain tabs. A row with a missing field or an empty description
        // fails to read and ends the test here.
        ASSERT_TRUE(std::getline(fields, number, '\t') && std::getline(fields, name, '\t') &&
                    std::getline(fields, description));
        // The file holds the number without the base: 10 in the file is code 30010. std::stoul
        // throws if the field does not start with a number.
        uint32_t code = 30000u + static_cast<uint32_t>(std::stoul(number));
        EXPECT_EQ("TARVEX_EX509_V_" + name + ": " + description, tarvex_text(code)) << code;
        rows++;
    }
    // Guards against a shortened or empty file, for which the loop would pass with few or no
    // comparisons. 53 is the number of codes from 30002 to 30054.
    EXPECT_EQ(53, rows);
}

// The header's certificate constants name the codes whose texts carry
// those names.
TEST(ResultText, CertificateConstantsMatchTheirTexts) {
// The closing ": " makes the prefix cover the whole name. Without it, UNABLE_TO_GET_ISSUER_CERT
// would also match the text of UNABLE_TO_GET_ISSUER_CERT_LOCALLY.
#define NAME(n)                                                                                    \
  { TARVEX_EX509_V_##n, "TARVEX_EX509_V_" #n ": " }
    // The order of the entries is part of the check: each one stands for the code after the
    // previous one, so a name put in the wrong place makes its neighbours fail too.
    const struct {
        uint32_t code;
        const char* prefix;
    } names[] = {
        NAME(UNABLE_TO_GET_ISSUER_CERT),
        NAME(UNABLE_TO_GET_CRL),
        NAME(UNABLE_TO_DECRYPT_CERT_SIGNATURE),
        NAME(UNABLE_TO_DECRYPT_CRL_SIGNATURE),
        NAME(UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY),
        NAME(CERT_SIGNATURE_FAILURE),
        NAME(CRL_SIGNATURE_FAILURE),
        NAME(CERT_NOT_YET_VALID),
        NAME(CERT_HAS_EXPIRED),
        NAME(CRL_NOT_YET_VALID),
        NAME(CRL_HAS_EXPIRED),
        NAME(ERROR_IN_CERT_NOT_BEFORE_FIELD),
        NAME(ERROR_IN_CERT_NOT_AFTER_FIELD),
        NAME(ERROR_IN_CRL_LAST_UPDATE_FIELD),
        NAME(ERROR_IN_CRL_NEXT_UPDATE_FIELD),
        NAME(OUT_OF_MEM),
        NAME(DEPTH_ZERO_SELF_SIGNED_CERT),
        NAME(SELF_SIGNED_CERT_IN_CHAIN),
        NAME(UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
        NAME(UNABLE_TO_VERIFY_LEAF_SIGNATURE),
        NAME(CERT_CHAIN_TOO_LONG),
        NAME(CERT_REVOKED),
        NAME(INVALID_CA),
        NAME(PATH_LENGTH_EXCEEDED),
        NAME(INVALID_PURPOSE),
        NAME(CERT_UNTRUSTED),
        NAME(CERT_REJECTED),
        NAME(SUBJECT_ISSUER_MISMATCH),
        NAME(AKID_SKID_MISMATCH),
        NAME(AKID_ISSUER_SERIAL_MISMATCH),
        NAME(KEYUSAGE_NO_CERTSIGN),
        NAME(UNABLE_TO_GET_CRL_ISSUER),
        NAME(UNHANDLED_CRITICAL_EXTENSION),
        NAME(KEYUSAGE_NO_CRL_SIGN),
        NAME(UNHANDLED_CRITICAL_CRL_EXTENSION),
        NAME(INVALID_NON_CA),
        NAME(PROXY_PATH_LENGTH_EXCEEDED),
        NAME(KEYUSAGE_NO_DIGITAL_SIGNATURE),
        NAME(PROXY_CERTIFICATES_NOT_ALLOWED),
        NAME(INVALID_EXTENSION),
        NAME(INVALID_POLICY_EXTENSION),
        NAME(NO_EXPLICIT_POLICY),
        NAME(DIFFERENT_CRL_SCOPE),
        NAME(UNSUPPORTED_EXTENSION_FEATURE),
        NAME(UNNESTED_RESOURCE),
        NAME(PERMITTED_VIOLATION),
        NAME(EXCLUDED_VIOLATION),
        NAME(SUBTREE_MINMAX),
        NAME(APPLICATION_VERIFICATION),
        NAME(UNSUPPORTED_CONSTRAINT_TYPE),
        NAME(UNSUPPORTED_CONSTRAINT_SYNTAX),
        NAME(UNSUPPORTED_NAME_SYNTAX),
        NAME(CRL_PATH_VALIDATION_ERROR),
    };
#undef NAME
    // The first entry is 30002 and the 53rd is 30054.
    uint32_t expected_code = 30002;
    for (const auto& n : names) {
        // The increment happens whether or not the comparison holds, so a single wrong constant
        // does not shift the numbers expected after it.
        EXPECT_EQ(expected_code++, n.code) << n.prefix;
        // rfind with position 0 can match only at the start of the text: it returns 0 for a match
        // there and npos otherwise.
        EXPECT_EQ(0, std::string(tarvex_text(n.code)).rfind(n.prefix, 0)) << n.prefix;
    }
}

// Texts that are quoted in full elsewhere, among them the ones whose
// wording differs from the current TLS library's own.
TEST(ResultText, CertificateTextsQuotedInFull) {
    // Codes are plain numbers here, so these rows depend on neither the header's constants nor the
    // data file.
    const struct {
        uint32_t code;
        const char* text;
    } rows[] = {
        {30002, "TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT: unable to get issuer certificate"},
        {30010, "TARVEX_EX509_V_CERT_HAS_EXPIRED: certificate has expired"},
        {30018, "TARVEX_EX509_V_DEPTH_ZERO_SELF_SIGNED_CERT: self signed certificate"},
        {30020, "TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT_LOCALLY: unable to get local issuer "
                "certificate"},
        {30040, "TARVEX_EX509_V_PROXY_CERTIFICATES_NOT_ALLOWED: proxy certificates not allowed, "
                "please set the "
                "appropriate flag"},
        {30044, "TARVEX_EX509_V_DIFFERENT_CRL_SCOPE: Different CRL scope"},
        {30046,
         "TARVEX_EX509_V_UNNESTED_RESOURCE: RFC 3779 resource not subset of parent's resources"},
        {30050, "TARVEX_EX509_V_APPLICATION_VERIFICATION: application verification failure"},
        {30054, "TARVEX_EX509_V_CRL_PATH_VALIDATION_ERROR: CRL path validation error"},
    };
    for (const auto& row : rows) EXPECT_STREQ(row.text, tarvex_text(row.code)) << row.code;
}

TEST(ResultText, UnknownCodesGiveQuestionMark) {
    // Mostly the gaps and edges of the listed ranges: 131 follows the last low code, 1000 and 1003
    // enclose 1001 and 1002, and 30001 and 30055 enclose the certificate codes. The last three are
    // the values around the sign bit and the largest one, where a signed comparison or an index
    // computed from the code could go wrong. A code that is given a text must leave this list.
    const uint32_t unknown[] = {6,     8,     131,   1000,       1003,       10000,     10014,
                                20010, 20015, 20016, 20019,      20027,      20032,     30000,
                                30001, 30055, 40000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (uint32_t code : unknown) EXPECT_STREQ("?", tarvex_text(code)) << code;
}

// Exactly 141 codes have a text of their own; none is NULL or empty.
TEST(ResultText, ExactlyTheListedCodesHaveTexts) {
    int with_text = 0;
    // The sweep runs well past 30054, the highest code listed in these tests.
    for (uint32_t code = 0; code <= 70000; code++) {
        const char* text = tarvex_text(code);
        // An ASSERT, because the next check reads the first character and needs a pointer that is
        // not null.
        ASSERT_NE(nullptr, text) << code;
        ASSERT_NE('\0', text[0]) << code;
        if (std::string(text) != "?") with_text++;
    }
    // The sum is 1 for zero, 87 rows in named_texts and 53 certificate codes. A new code needs its
    // row and a higher total here.
    EXPECT_EQ(141, with_text);
}

}  // namespace
