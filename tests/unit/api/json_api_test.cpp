// The exported JSON accessors: parsing, paths, iteration, arrays, the
// type mapping, conversions and the refusal of NULL arguments.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <jansson.h>

#include "api/json_api.h"
#include "tarvex.h"

namespace {

// Lets json_root give a tree back through the library's own free, also when a failed ASSERT leaves
// the test early.
struct json_deleter {
    void operator()(tarvex_json_node* value) const { tarvex_json_free(value); }
};
using json_root = std::unique_ptr<tarvex_json_node, json_deleter>;

// Passes the length along, so the text needs no terminator. A refused text gives an empty
// json_root, which the tests compare with nullptr.
json_root parse(const std::string& text) {
    return json_root(tarvex_json_alloc(text.data(), text.size()));
}

// Parses "[value]" so that a bare value can be read through its handle.
struct element {
    // Owns the tree that value points into: the handle is good only while this element lives. When
    // the text does not parse, value is nullptr, because tarvex_json_array_at answers nullptr for
    // a null array.
    json_root root;
    tarvex_json_value value;
    explicit element(const std::string& text) : root(parse("[" + text + "]")) {
        value = tarvex_json_array_at(root.get(), 0);
    }
};

// White space may stand before and after the document, but a second document or any other text
// behind it makes the whole input fail, as does a bare scalar at the top level.
TEST(JsonAlloc, AcceptsOnlyAnObjectOrArrayDocument) {
    const struct {
        const char* text;
        bool parses;
    } cases[] = {
        {"{}", true},   {"[]", true},        {"{\"a\":1}  \n\t", true}, {" [1,2] \r\n", true},
        {"42", false},  {"\"text\"", false}, {"true", false},           {"null", false},
        {"{}x", false}, {"[1] ]", false},    {"{\"a\":}", false},       {"{", false},
        {"   ", false}, {"{}{}", false},
    };
    for (const auto& c : cases) {
        json_root root = parse(c.text);
        EXPECT_EQ(c.parses, root != nullptr) << c.text;
    }
}

TEST(JsonAlloc, RefusesNullTextAndZeroLengthAndReadsOnlyLengthBytes) {
    EXPECT_EQ(nullptr, tarvex_json_alloc(nullptr, 2));
    // The text itself would parse, so the refusal comes from the length of 0 alone.
    EXPECT_EQ(nullptr, tarvex_json_alloc("{}", 0));
    // Only the given length is read: what follows it plays no part.
    json_root root(tarvex_json_alloc("{\"a\":1}trailing", 7));
    // Seven bytes cover exactly the object, up to its closing brace.
    ASSERT_NE(nullptr, root);
    EXPECT_NE(nullptr, tarvex_json_object(root.get(), "a"));
    // Five bytes end right after the colon, so the parser sees an unfinished object and refuses
    // it.
    EXPECT_EQ(nullptr, tarvex_json_alloc("{\"a\":1}", 5));
}

// Counts what jansson allocates and frees while installed.
struct alloc_count {
    // The counters are static because jansson's allocation hooks are plain functions without a
    // context argument.
    static int mallocs;
    static int frees;
    static void* counted_malloc(size_t n) {
        mallocs++;
        return malloc(n);
    }
    static void counted_free(void* p) {
        // Freeing NULL gives nothing back. Leaving it out of the count is what allows mallocs and
        // frees to be compared for equality.
        if (p != nullptr) frees++;
        free(p);
    }
};
int alloc_count::mallocs;
int alloc_count::frees;

// NULL is ignored: nothing is allocated or freed, and a tree that lives
// beside it is untouched. Freeing that tree afterwards releases it whole,
// which shows that the count sees the library's frees.
TEST(JsonFree, IgnoresNull) {
    // The hooks apply to the whole process, so the earlier pair is kept and put back at the end;
    // later tests would otherwise go on counting.
    json_malloc_t old_malloc = nullptr;
    json_free_t old_free = nullptr;
    json_get_alloc_funcs(&old_malloc, &old_free);
    json_set_alloc_funcs(alloc_count::counted_malloc, alloc_count::counted_free);
    alloc_count::mallocs = 0;
    alloc_count::frees = 0;

    const char doc[] = "{\"a\":[1,\"two\"]}";
    // A bare handle instead of json_root, because the tree has to be freed at a chosen point,
    // while the counting hooks are still installed.
    tarvex_json_value root = tarvex_json_alloc(doc, sizeof doc - 1);
    ASSERT_NE(nullptr, root);
    const int made = alloc_count::mallocs;
    const int freed = alloc_count::frees;  // the parser's scratch buffers
    // The tree is still alive here, so more blocks were allocated than freed.
    EXPECT_GT(made, freed);

    tarvex_json_free(nullptr);
    EXPECT_EQ(made, alloc_count::mallocs);
    EXPECT_EQ(freed, alloc_count::frees);
    tarvex_json_value two = tarvex_json_array_at(tarvex_json_object(root, "a"), 1);
    ASSERT_NE(nullptr, two);
    const char* text = nullptr;
    ASSERT_EQ(0, tarvex_json_string(two, &text));
    EXPECT_STREQ("two", text);

    tarvex_json_free(root);
    EXPECT_EQ(made, alloc_count::mallocs);
    EXPECT_EQ(made, alloc_count::frees);  // the whole tree went back
    json_set_alloc_funcs(old_malloc, old_free);
}

class JsonTree : public ::testing::Test {
protected:
    // Gives each test a fresh tree, with b as the handle of the number 7 inside it. The tests use
    // b both as the expected end of a lookup and as a value that is not an object. It belongs to
    // root and is never freed by itself.
    void SetUp() override {
        root = parse(R"({"a":{"b":7,"list":[{"c":1}]},"x/y":1,"n":null,"s":"text","t":true})");
        ASSERT_NE(nullptr, root);
        b = tarvex_json_object(tarvex_json_object(root.get(), "a"), "b");
        ASSERT_NE(nullptr, b);
    }
    json_root root;
    tarvex_json_value b = nullptr;
};

TEST_F(JsonTree, ObjectLooksUpMembers) {
    tarvex_json_value a = tarvex_json_object(root.get(), "a");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(TARVEX_JSON_OBJECT, tarvex_json_type_of(a));
    EXPECT_EQ(nullptr, tarvex_json_object(root.get(), "missing"));
    EXPECT_EQ(nullptr, tarvex_json_object(root.get(), nullptr));
    EXPECT_EQ(nullptr, tarvex_json_object(nullptr, "a"));
    EXPECT_EQ(nullptr, tarvex_json_object(b, "a"));  // not an object
    // The element of the list has a member "c", but a lookup by name does not reach through an
    // array into its elements.
    EXPECT_EQ(nullptr, tarvex_json_object(tarvex_json_object(a, "list"), "c"));
}

// Empty parts between slashes are skipped, so leading, trailing and doubled slashes do not matter,
// and a path of slashes alone is the starting value. The empty path gives nullptr instead. Array
// elements cannot be reached, neither by index nor by the names inside them, and "x/y" is split at
// the slash, so the member of that name is found by tarvex_json_object only.
TEST_F(JsonTree, PathWalksObjectMembers) {
    tarvex_json_value a = tarvex_json_object(root.get(), "a");
    const struct {
        const char* path;
        tarvex_json_value expected;
    } cases[] = {
        {"a/b", b},
        {"/a/b/", b},
        {"a//b", b},
        {"///a///b///", b},
        {"a", a},
        {"a/", a},
        {"/", root.get()},
        {"////", root.get()},
        {"", nullptr},
        {"a/list/0", nullptr},
        {"a/list/c", nullptr},
        {"a/b/c", nullptr},
        {"a/missing", nullptr},
        {"missing/b", nullptr},
        {"x/y", nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, tarvex_json_path(root.get(), c.path)) << '"' << c.path << '"';
}

TEST_F(JsonTree, PathRefusesNullArgumentsAndPathsOf1024OrMore) {
    EXPECT_EQ(nullptr, tarvex_json_path(nullptr, "a"));
    EXPECT_EQ(nullptr, tarvex_json_path(root.get(), nullptr));
    // A path of only slashes on a non-object yields that value itself.
    EXPECT_EQ(b, tarvex_json_path(b, "/"));
    EXPECT_EQ(nullptr, tarvex_json_path(b, "b"));

    std::string longest = "a" + std::string(1021, '/') + "b";  // 1023 characters
    ASSERT_EQ(1023u, longest.size());
    EXPECT_EQ(b, tarvex_json_path(root.get(), longest.c_str()));
    // One more slash makes 1024 characters, the first length refused here. The parts are still "a"
    // and "b", so nothing but the length can be the cause.
    std::string too_long = "a" + std::string(1022, '/') + "b";
    EXPECT_EQ(nullptr, tarvex_json_path(root.get(), too_long.c_str()));
    // Slashes alone would yield the root, as "////" does, if the length were not checked.
    std::string far_too_long(100000, '/');
    EXPECT_EQ(nullptr, tarvex_json_path(root.get(), far_too_long.c_str()));
}

// The map merges repeated keys, so the separate count is what would reveal a member visited twice.
struct visit_log {
    std::map<std::string, tarvex_json_value> seen;
    int calls = 0;
};

int record_member(const char* key, tarvex_json_value value, void* arg) {
    visit_log* log = static_cast<visit_log*>(arg);
    log->seen[key] = value;
    log->calls++;
    return 1;  // asks to stop: the walk goes on all the same
}

TEST_F(JsonTree, ForeachVisitsEveryMemberWhateverTheCallbackReturns) {
    visit_log log;
    EXPECT_EQ(0, tarvex_json_foreach(root.get(), record_member, &log));
    // The five members of the top level; "b", "list" and "c" lie deeper and are not visited.
    EXPECT_EQ(5, log.calls);
    ASSERT_EQ(5u, log.seen.size());
    EXPECT_EQ(tarvex_json_object(root.get(), "a"), log.seen["a"]);
    EXPECT_EQ(tarvex_json_object(root.get(), "x/y"), log.seen["x/y"]);
    EXPECT_EQ(tarvex_json_object(root.get(), "n"), log.seen["n"]);
}

TEST_F(JsonTree, ForeachRefusesWhatIsNotAnObject) {
    visit_log log;
    EXPECT_EQ(22, tarvex_json_foreach(nullptr, record_member, &log));
    EXPECT_EQ(22, tarvex_json_foreach(b, record_member, &log));
    EXPECT_EQ(22, tarvex_json_foreach(tarvex_json_path(root.get(), "a/list"), record_member, &log));
    EXPECT_EQ(22, tarvex_json_foreach(root.get(), nullptr, &log));
    EXPECT_EQ(0, log.calls);

    // An empty object is accepted, unlike the values above: the result is 0 although the callback
    // never runs.
    json_root empty = parse("{}");
    EXPECT_EQ(0, tarvex_json_foreach(empty.get(), record_member, &log));
    EXPECT_EQ(0, log.calls);
}

TEST(JsonArray, SizeAndElementsWithinBounds) {
    json_root root = parse(R"([10, "x", [], {}])");
    ASSERT_NE(nullptr, root);
    // 99 is neither expected size, so a call that does not write its output would show. It is set
    // again before the empty array for the same reason.
    uint32_t size = 99;
    EXPECT_EQ(0, tarvex_json_array_size(root.get(), &size));
    EXPECT_EQ(4u, size);
    int32_t first = 0;
    EXPECT_EQ(0, tarvex_json_long(tarvex_json_array_at(root.get(), 0), &first));
    EXPECT_EQ(10, first);
    EXPECT_EQ(TARVEX_JSON_OBJECT, tarvex_json_type_of(tarvex_json_array_at(root.get(), 3)));
    EXPECT_NE(nullptr, tarvex_json_array_at(root.get(), 3));
    EXPECT_EQ(nullptr, tarvex_json_array_at(root.get(), 4));
    // The largest index must be refused as well, without wrapping round to a valid element.
    EXPECT_EQ(nullptr, tarvex_json_array_at(root.get(), UINT32_MAX));

    json_root empty = parse("[]");
    size = 99;
    EXPECT_EQ(0, tarvex_json_array_size(empty.get(), &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(nullptr, tarvex_json_array_at(empty.get(), 0));
}

TEST(JsonArray, RefusesWhatIsNotAnArray) {
    // The member is named "0" so that an object lookup by index, if there were one, would find
    // something.
    json_root object = parse(R"({"0":1})");
    uint32_t size = 99;
    EXPECT_EQ(22, tarvex_json_array_size(object.get(), &size));
    // A refusal still sets the size to 0, in contrast to the number conversions, which leave their
    // output as it was.
    EXPECT_EQ(0u, size);
    size = 99;
    EXPECT_EQ(22, tarvex_json_array_size(nullptr, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(22, tarvex_json_array_size(object.get(), nullptr));
    EXPECT_EQ(nullptr, tarvex_json_array_at(object.get(), 0));
    EXPECT_EQ(nullptr, tarvex_json_array_at(nullptr, 0));
}

// Two mappings are easy to miss: null counts as a string and the booleans count as numbers. The
// readers agree with this: tarvex_json_string accepts null, and tarvex_json_long and
// tarvex_json_real turn true into 1.
TEST(JsonTypeOf, MapsEveryType) {
    const struct {
        const char* value;
        int type;
    } cases[] = {
        {"{}", TARVEX_JSON_OBJECT},   {"[]", TARVEX_JSON_ARRAY},     {"\"s\"", TARVEX_JSON_STRING},
        {"null", TARVEX_JSON_STRING}, {"1", TARVEX_JSON_NUMBER},     {"-1.5", TARVEX_JSON_NUMBER},
        {"true", TARVEX_JSON_NUMBER}, {"false", TARVEX_JSON_NUMBER},
    };
    for (const auto& c : cases) {
        element e(c.value);
        ASSERT_NE(nullptr, e.value) << c.value;
        EXPECT_EQ(c.type, tarvex_json_type_of(e.value)) << c.value;
    }
    EXPECT_EQ(0, tarvex_json_type_of(nullptr));
}

TEST(JsonString, ReadsStringsAndNull) {
    element text("\"h\\u00e9llo\"");
    const char* out = nullptr;
    EXPECT_EQ(0, tarvex_json_string(text.value, &out));
    // The escape comes out as UTF-8, where the accented letter takes the two bytes C3 A9.
    EXPECT_STREQ("h\xc3\xa9llo", out);

    // The output starts as a pointer that is not NULL, to show that it is cleared both for null
    // and for a wrong type. A caller tells the two apart by the result code, 0 or 22.
    const char unset[] = "unset";
    const struct {
        const char* value;
        int rc;
    } cases[] = {{"null", 0}, {"3", 22}, {"true", 22}, {"[]", 22}, {"{}", 22}};
    for (const auto& c : cases) {
        element e(c.value);
        out = unset;
        EXPECT_EQ(c.rc, tarvex_json_string(e.value, &out)) << c.value;
        EXPECT_EQ(nullptr, out) << c.value;
    }
    out = unset;
    EXPECT_EQ(22, tarvex_json_string(nullptr, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(22, tarvex_json_string(text.value, nullptr));
}

// Reals lose their fraction before the range counts: 2147483647.9 becomes INT32_MAX, while
// 2147483648.0 is refused. The large integers are chosen so that a cut to 32 bits would look
// plausible: 4294967297 is 2^32 + 1 and would turn into 1, and 4294967295 would turn into -1.
TEST(JsonLong, ConvertsNumbersAndBooleans) {
    const struct {
        const char* value;
        int rc;
        int32_t expected;  // with 0; otherwise the output stays as it was
    } cases[] = {
        {"0", 0, 0},
        {"-1", 0, -1},
        {"2147483647", 0, INT32_MAX},
        {"-2147483648", 0, INT32_MIN},
        {"-2.7", 0, -2},  // reals truncate toward zero
        {"2.9", 0, 2},
        {"-0.5", 0, 0},
        {"2147483647.9", 0, INT32_MAX},
        {"-2147483648.9", 0, INT32_MIN},
        {"true", 0, 1},
        {"false", 0, 0},
        // What does not fit in 32 bits signed is refused, never cut down.
        {"2147483648", TARVEX_EOVERFLOW, 12345},
        {"-2147483649", TARVEX_EOVERFLOW, 12345},
        {"5000000000", TARVEX_EOVERFLOW, 12345},
        {"4294967297", TARVEX_EOVERFLOW, 12345},
        {"4294967295", TARVEX_EOVERFLOW, 12345},
        {"-4294967297", TARVEX_EOVERFLOW, 12345},
        {"9223372036854775807", TARVEX_EOVERFLOW, 12345},
        {"-9223372036854775808", TARVEX_EOVERFLOW, 12345},
        {"2147483648.0", TARVEX_EOVERFLOW, 12345},
        {"-2147483649.0", TARVEX_EOVERFLOW, 12345},
        {"1e12", TARVEX_EOVERFLOW, 12345},
        {"-1e12", TARVEX_EOVERFLOW, 12345},
        {"1e308", TARVEX_EOVERFLOW, 12345},
        {"-1.7976931348623157e308", TARVEX_EOVERFLOW, 12345},
    };
    for (const auto& c : cases) {
        element e(c.value);
        ASSERT_NE(nullptr, e.value) << c.value;
        // No accepted case expects 12345, so finding it afterwards proves that a refused
        // conversion wrote nothing.
        int32_t out = 12345;
        EXPECT_EQ(c.rc, tarvex_json_long(e.value, &out)) << c.value;
        EXPECT_EQ(c.expected, out) << c.value;
    }
}

TEST(JsonLong, RefusesOtherTypesAndNullArguments) {
    // A string of digits is not converted, and null is refused here although tarvex_json_string
    // takes it.
    for (const char* value : {"\"7\"", "null", "[]", "{}"}) {
        element e(value);
        int32_t out = 12345;
        EXPECT_EQ(22, tarvex_json_long(e.value, &out)) << value;
        EXPECT_EQ(12345, out) << value;
    }
    element number("1");
    int32_t out = 12345;
    EXPECT_EQ(22, tarvex_json_long(nullptr, &out));
    EXPECT_EQ(12345, out);
    EXPECT_EQ(22, tarvex_json_long(number.value, nullptr));
}

// Values the parser never produces still convert without undefined
// behaviour.
TEST(JsonLong, RealConversionChecksTheRangeFirst) {
    const double inf = std::numeric_limits<double>::infinity();
    const u32 over = TARVEX_EOVERFLOW;
    // The accepted reals lie strictly between -2147483649 and 2147483648. The nextafter rows are
    // the doubles closest to those ends on the inside; they truncate to INT32_MAX and INT32_MIN.
    // NaN fails every ordered comparison, so a check written as "too small or too large" would let
    // it through to the cast, which is undefined for it.
    const struct {
        double value;
        u32 rc;
        int32_t expected;
    } cases[] = {
        {std::nan(""), over, 7},
        {-std::nan(""), over, 7},
        {inf, over, 7},
        {-inf, over, 7},
        {DBL_MAX, over, 7},
        {-DBL_MAX, over, 7},
        {2147483648.0, over, 7},
        {-2147483649.0, over, 7},
        {std::nextafter(2147483648.0, 0.0), 0, INT32_MAX},
        {std::nextafter(-2147483649.0, 0.0), 0, INT32_MIN},
        {DBL_MIN, 0, 0},
        {-DBL_TRUE_MIN, 0, 0},
        {-2.7, 0, -2},
        {123456.999, 0, 123456},
    };
    for (const auto& c : cases) {
        i32 out = 7;
        EXPECT_EQ(c.rc, json_real_to_i32(c.value, &out)) << c.value;
        EXPECT_EQ(c.expected, out) << c.value;
    }
}

TEST(JsonReal, ConvertsNumbersAndBooleans) {
    // 9007199254740993 is 2^53 + 1, halfway between two doubles; the tie goes to the even one,
    // 2^53. The expected values are compared exactly, without a tolerance.
    const struct {
        const char* value;
        double expected;
    } cases[] = {
        {"3", 3.0},
        {"-2.5", -2.5},
        {"1e308", 1e308},
        {"9007199254740993", 9007199254740992.0},  // integers become the nearest double
        {"-9223372036854775808", -9223372036854775808.0},
        {"true", 1.0},
        {"false", 0.0},
    };
    for (const auto& c : cases) {
        element e(c.value);
        ASSERT_NE(nullptr, e.value) << c.value;
        // -1.0 is no expected result, so an output that was not written fails the comparison.
        double out = -1.0;
        EXPECT_EQ(0, tarvex_json_real(e.value, &out)) << c.value;
        EXPECT_EQ(c.expected, out) << c.value;
    }
}

TEST(JsonReal, RefusesOtherTypesAndNullArguments) {
    for (const char* value : {"\"3\"", "null", "[]", "{}"}) {
        element e(value);
        double out = 42.0;
        EXPECT_EQ(22, tarvex_json_real(e.value, &out)) << value;
        // As with tarvex_json_long, a refusal leaves the caller's value alone.
        EXPECT_EQ(42.0, out) << value;
    }
    element number("1");
    double out = 42.0;
    EXPECT_EQ(22, tarvex_json_real(nullptr, &out));
    EXPECT_EQ(42.0, out);
    EXPECT_EQ(22, tarvex_json_real(number.value, nullptr));
}

}  // namespace
