// The exported JSON accessors: thin, stateless wrappers over jansson. A
// tarvex_json_value is a json_t* of the tree the host parsed; only the root
// from tarvex_json_alloc is owned by the host.
#include "api/json_api.h"

#include <jansson.h>
#include <string.h>

#include "tarvex.h"

enum {
    JSON_PATH_MAX = 1024,  // the path buffer; a path this long or longer is refused
};

static json_t* json_of(tarvex_json_value value) { return reinterpret_cast<json_t*>(value); }

static tarvex_json_value handle_of(json_t* json) {
    return reinterpret_cast<tarvex_json_value>(json);
}

u32 json_real_to_i32(double value, i32* out) {
    // Every double strictly between these two bounds truncates into the
    // 32-bit range; NaN fails both comparisons.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return TARVEX_EOVERFLOW;
    *out = static_cast<i32>(value);
    return TARVEX_OK;
}

// A 64-bit integer into *out when it fits in 32 bits signed: a cut-down
// value would be a plainly wrong answer reported as success.
static u32 json_integer_to_i32(json_int_t value, i32* out) {
    if (value < INT32_MIN || value > INT32_MAX) return TARVEX_EOVERFLOW;
    *out = static_cast<i32>(value);
    return TARVEX_OK;
}

extern "C" TARVEX_API tarvex_json_value TARVEX_CALL tarvex_json_alloc(const char* text,
                                                                      size_t length) {
    if (text == nullptr || length == 0) return nullptr;
    return handle_of(json_loadb(text, length, 0, nullptr));
}

extern "C" TARVEX_API void TARVEX_CALL tarvex_json_free(tarvex_json_value value) {
    if (value != nullptr) json_decref(json_of(value));
}

extern "C" TARVEX_API tarvex_json_value TARVEX_CALL tarvex_json_object(tarvex_json_value value,
                                                                       const char* key) {
    if (value == nullptr || key == nullptr) return nullptr;
    return handle_of(json_object_get(json_of(value), key));
}

extern "C" TARVEX_API tarvex_json_value TARVEX_CALL tarvex_json_path(tarvex_json_value value,
                                                                     const char* path) {
    if (value == nullptr || path == nullptr) return nullptr;
    size_t length = 0;
    while (length < JSON_PATH_MAX && path[length] != '\0') length++;
    if (length == 0 || length >= JSON_PATH_MAX) return nullptr;

    char buffer[JSON_PATH_MAX];
    memcpy(buffer, path, length + 1);

    json_t* current = json_of(value);
    size_t pos = 0;
    for (;;) {
        while (buffer[pos] == '/') pos++;
        if (buffer[pos] == '\0') return handle_of(current);
        size_t end = pos;
        while (buffer[end] != '\0' && buffer[end] != '/') end++;
        bool last = buffer[end] == '\0';
        buffer[end] = '\0';
        current = json_object_get(current, buffer + pos);
        if (current == nullptr || last) return handle_of(current);
        pos = end + 1;
    }
}

extern "C" TARVEX_API int TARVEX_CALL tarvex_json_foreach(tarvex_json_value value,
                                                          tarvex_json_foreach_callback callback,
                                                          void* arg) {
    json_t* object = json_of(value);
    if (object == nullptr || !json_is_object(object) || callback == nullptr) return TARVEX_EINVAL;
    const char* key = json_object_iter_key(json_object_iter(object));
    while (key != nullptr) {
        void* iter = json_object_key_to_iter(key);
        json_t* member = json_object_iter_value(iter);
        if (member == nullptr) break;
        (void)callback(key, handle_of(member), arg);
        key = json_object_iter_key(json_object_iter_next(object, iter));
    }
    return TARVEX_OK;
}

extern "C" TARVEX_API int TARVEX_CALL tarvex_json_array_size(tarvex_json_value value,
                                                             uint32_t* out) {
    if (out == nullptr) return TARVEX_EINVAL;
    *out = 0;
    json_t* array = json_of(value);
    if (array == nullptr || !json_is_array(array)) return TARVEX_EINVAL;
    size_t size = json_array_size(array);
    // A parsed text of at most 4 GiB cannot hold more elements than this.
    *out = size > UINT32_MAX ? UINT32_MAX : static_cast<u32>(size);
    return TARVEX_OK;
}

extern "C" TARVEX_API tarvex_json_value TARVEX_CALL tarvex_json_array_at(tarvex_json_value value,
                                                                         uint32_t index) {
    json_t* array = json_of(value);
    if (array == nullptr || !json_is_array(array)) return nullptr;
    return handle_of(json_array_get(array, index));
}

extern "C" TARVEX_API int TARVEX_CALL tarvex_json_string(tarvex_json_value value,
                                                         const char** out) {
    if (out == nullptr) return TARVEX_EINVAL;
    *out = nullptr;
    json_t* json = json_of(value);
    if (json == nullptr) return TARVEX_EINVAL;
    if (json_is_null(json)) return TARVEX_OK;
    if (!json_is_string(json)) return TARVEX_EINVAL;
    *out = json_string_value(json);
    return TARVEX_OK;
}

// A boolean or number as the numeric accessors read it: true is 1 and
// false 0; an integer keeps its exact value beside its double.
struct json_number {
    bool is_integer;
    json_int_t integer;  // when is_integer
    double real;
};

// TARVEX_EINVAL for no value or one that is neither boolean nor number.
static int json_number_of(tarvex_json_value value, json_number* number) {
    json_t* json = json_of(value);
    if (json == nullptr) return TARVEX_EINVAL;
    switch (json_typeof(json)) {
    case JSON_TRUE:
    case JSON_FALSE:
        number->is_integer = true;
        number->integer = json_is_true(json) ? 1 : 0;
        number->real = static_cast<double>(number->integer);
        return TARVEX_OK;
    case JSON_INTEGER:
        number->is_integer = true;
        number->integer = json_integer_value(json);
        number->real = json_number_value(json);
        return TARVEX_OK;
    case JSON_REAL:
        number->is_integer = false;
        number->integer = 0;
        number->real = json_real_value(json);
        return TARVEX_OK;
    default: return TARVEX_EINVAL;
    }
}

extern "C" TARVEX_API int TARVEX_CALL tarvex_json_long(tarvex_json_value value, int32_t* out) {
    json_number number;
    if (out == nullptr || json_number_of(value, &number) != TARVEX_OK) return TARVEX_EINVAL;
    return (int)(number.is_integer ? json_integer_to_i32(number.integer, out)
                                   : json_real_to_i32(number.real, out));
}

extern "C" TARVEX_API int TARVEX_CALL tarvex_json_real(tarvex_json_value value, double* out) {
    json_number number;
    if (out == nullptr || json_number_of(value, &number) != TARVEX_OK) return TARVEX_EINVAL;
    *out = number.real;
    return TARVEX_OK;
}

extern "C" TARVEX_API int TARVEX_CALL tarvex_json_type_of(tarvex_json_value value) {
    json_t* json = json_of(value);
    if (json == nullptr) return TARVEX_JSON_OBJECT;
    switch (json_typeof(json)) {
    case JSON_OBJECT: return TARVEX_JSON_OBJECT;
    case JSON_ARRAY: return TARVEX_JSON_ARRAY;
    case JSON_STRING:
    case JSON_NULL: return TARVEX_JSON_STRING;
    default: return TARVEX_JSON_NUMBER;
    }
}
