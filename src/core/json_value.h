#pragma once
// JsonValue: the ordered value in which scanners build their records.
//
// Objects keep their members in insertion order; setting a key that is already there replaces the
// value in place. Integers and floats are distinct kinds (128 is not 128.0), and a member holding
// null is not an absent member. Integers converted from text that do not fit in 64 bits keep their
// exact decimal digits (kind BigInteger) and are written unquoted.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_key.h"

namespace vorlo {

class JsonValue;

struct JsonMember;

// Decimal digits of an integer beyond 64 bits: an optional '-' then digits without leading zeros.
struct BigInteger {
    std::string digits;
    bool operator==(const BigInteger&) const = default;
};

class JsonValue {
  public:
    enum class Kind : std::uint8_t { Null, Bool, Integer, BigInteger, Float, Text, Array, Object };
    using Array = std::vector<JsonValue>;
    using Object = std::vector<JsonMember>;

    // Constructors are defined below, once JsonMember is complete.
    JsonValue();  // null
    JsonValue(std::nullptr_t);
    JsonValue(bool b);
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                            !std::is_same_v<I, char>,
                                        int> = 0>
    JsonValue(I i);
    JsonValue(double d);
    JsonValue(float f) = delete;  // say which double you mean
    JsonValue(std::string s);
    JsonValue(std::string_view s);
    JsonValue(const char* s);
    JsonValue(BigInteger b);
    JsonValue(Array a);

    static JsonValue object();
    static JsonValue array();
    static JsonValue object(std::initializer_list<JsonMember> members);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_integer() const { return kind() == Kind::Integer; }
    bool is_big_integer() const { return kind() == Kind::BigInteger; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_text() const { return kind() == Kind::Text; }
    bool is_array() const { return kind() == Kind::Array; }
    bool is_object() const { return kind() == Kind::Object; }

    bool as_bool() const { return std::get<bool>(v_); }
    std::int64_t as_integer() const { return std::get<std::int64_t>(v_); }
    const BigInteger& as_big_integer() const { return std::get<BigInteger>(v_); }
    double as_float() const { return std::get<double>(v_); }
    const std::string& as_text() const { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // Object access. set() appends a new key at the end or replaces an existing key's value in
    // place; find() gives nullptr for an absent key (a null member gives a null value).
    JsonValue& set(JsonKey key, JsonValue value);
    const JsonValue* find(std::string_view key) const;
    JsonValue* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Array access.
    JsonValue& push_back(JsonValue value);
    std::size_t size() const;  // members or elements; 0 for scalars

    // Structural equality, order-sensitive. Floats compare by value and sign of zero; NaN equals
    // NaN. An integer never equals a float.
    friend bool operator==(const JsonValue& a, const JsonValue& b);

  private:
    explicit JsonValue(Object o);

    std::variant<std::monostate, bool, std::int64_t, BigInteger, double, std::string, Array, Object>
        v_;
};

struct JsonMember {
    JsonKey key;
    JsonValue value;
    bool operator==(const JsonMember&) const = default;
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool b) : v_(b) {}
template <class I,
          std::enable_if_t<
              std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>, int>>
inline JsonValue::JsonValue(I i) {
    if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
        if (i > static_cast<I>(INT64_MAX)) {
            v_ = BigInteger{std::to_string(i)};
            return;
        }
    }
    v_ = static_cast<std::int64_t>(i);
}
inline JsonValue::JsonValue(double d) : v_(d) {}
inline JsonValue::JsonValue(std::string s) : v_(std::move(s)) {}
inline JsonValue::JsonValue(std::string_view s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(const char* s) : v_(std::string(s)) {}
inline JsonValue::JsonValue(BigInteger b) : v_(std::move(b)) {}
inline JsonValue::JsonValue(Array a) : v_(std::move(a)) {}
inline JsonValue::JsonValue(Object o) : v_(std::move(o)) {}
inline JsonValue JsonValue::object() {
    return JsonValue(Object{});
}
inline JsonValue JsonValue::array() {
    return JsonValue(Array{});
}

}  // namespace vorlo
