#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

namespace ext::json {
	class Value;

	namespace detail {
		// Logs a member access or append that does not fit the value's kind and returns a
		// scratch null that the caller may write into: the value itself stays unchanged.
		Value& refuse(std::string_view operation, const nlohmann::json& value);
		// The null that read-only access returns for a missing member or element.
		const Value& null();
		// Told of every read-only lookup of a member that an object lacks, on the thread that
		// looked, while set (null: nobody is told). Lets a reader's keys be checked against a
		// list of the keys it should read.
		using MissingMember = void (*)(const Value& object, std::string_view key);
		extern std::atomic<MissingMember> missingMember;

		bool truthy(const nlohmann::json& value);
		unsigned long long toUnsigned64(const nlohmann::json& value, unsigned long long fallback);
		// A floating-point number converted to an integer type, saturating at its limits (NaN gives `fallback`).
		long long clampToSigned64(double number, long long fallback);

		// A number as the integer type T, saturating at T's limits: 4294967616 read as 32 bits is
		// their largest value, never 320. Floating-point numbers are truncated toward zero, NaN gives
		// `fallback`.
		template <typename T>
		T saturated(double number, T fallback) {
			using limits = std::numeric_limits<T>;
			if (number != number) return fallback;
			// Both limits convert to double exactly or round away from zero to a power of two, so
			// anything strictly between them truncates to a value that fits.
			if (number <= static_cast<double>(limits::lowest())) return limits::lowest();
			if (number >= static_cast<double>(limits::max())) return limits::max();
			return static_cast<T>(number);
		}
		template <typename T, typename Integer>
		T saturated(Integer number) {
			using limits = std::numeric_limits<T>;
			if (std::cmp_less(number, limits::lowest())) return limits::lowest();
			if (std::cmp_greater(number, limits::max())) return limits::max();
			return static_cast<T>(number);
		}

		template <typename T>
		concept Key = std::is_convertible_v<T, std::string_view> && !std::is_integral_v<T>;
	}

	// The engine's one tree type: the JSON library's value with a few additions. It adds no
	// data members, so library values inside objects and arrays are handed out as Value
	// references. Member access and appends that do not fit the value's kind log an error
	// and leave the value as it is, instead of throwing.
	class Value : public nlohmann::json {
	public:
		using nlohmann::json::json;
		Value() = default;
		Value(const Value&) = default;
		Value(Value&&) noexcept = default;
		Value(const nlohmann::json& other) : nlohmann::json(other) {}
		Value(nlohmann::json&& other) noexcept : nlohmann::json(std::move(other)) {}
		~Value() = default;

		Value& operator=(const Value&) = default;
		Value& operator=(Value&&) noexcept = default;
		Value& operator=(const nlohmann::json& other) { nlohmann::json::operator=(other); return *this; }
		Value& operator=(nlohmann::json&& other) noexcept { nlohmann::json::operator=(std::move(other)); return *this; }
		Value& operator=(nlohmann::json::initializer_list_t init) { nlohmann::json::operator=(nlohmann::json(init)); return *this; }
		// Any other type the library can hold (numbers, strings, booleans, containers). Documents
		// and other values derived from the library's type take the copy overloads above.
		template <typename T>
			requires(!std::derived_from<std::remove_cvref_t<T>, nlohmann::json> && std::is_constructible_v<nlohmann::json, T>)
		Value& operator=(T value) {
			nlohmann::json::operator=(nlohmann::json(std::move(value)));
			return *this;
		}

		// By key (strings): null becomes an object, a missing key is added as null.
		// By index (integers): null becomes an array, which grows to reach the index.
		template <typename T> Value& operator[](T key) {
			if constexpr (std::is_integral_v<T>) {
				if (!is_null() && !is_array()) return detail::refuse("index access", *this);
				return static_cast<Value&>(nlohmann::json::operator[](static_cast<size_type>(key)));
			} else if constexpr (std::is_same_v<T, json_pointer>) {
				return static_cast<Value&>(nlohmann::json::operator[](key));
			} else {
				static_assert(detail::Key<T>, "JSON members are reached by string keys or integer indices");
				if (!is_null() && !is_object()) return detail::refuse("member access", *this);
				return static_cast<Value&>(nlohmann::json::operator[](std::string_view(key)));
			}
		}
		// Read-only access never changes the value: a missing member or element reads as null.
		template <typename T> const Value& operator[](T key) const {
			if constexpr (std::is_integral_v<T>) {
				if (is_array()) {
					const auto index = static_cast<size_type>(key);
					return index < size() ? static_cast<const Value&>(nlohmann::json::operator[](index)) : detail::null();
				}
				if (!is_null()) detail::refuse("index access", *this);
				return detail::null();
			} else if constexpr (std::is_same_v<T, json_pointer>) {
				return contains(key) ? static_cast<const Value&>(nlohmann::json::operator[](key)) : detail::null();
			} else {
				static_assert(detail::Key<T>, "JSON members are reached by string keys or integer indices");
				if (is_object()) {
					const auto it = find(std::string_view(key));
					if (it != end()) return static_cast<const Value&>(*it);
					if (const auto told = detail::missingMember.load(std::memory_order_relaxed)) told(*this, std::string_view(key));
					return detail::null();
				}
				if (!is_null()) detail::refuse("member access", *this);
				return detail::null();
			}
		}

		// Appends a copy (a document is a Value, so it is taken here too); null becomes an array.
		Value& emplace_back(const Value& element) { return append<const nlohmann::json&>(element); }
		Value& emplace_back(Value&& element) { return append<nlohmann::json&&>(std::move(element)); }
		void push_back(const Value& element) { append<const nlohmann::json&>(element); }
		void push_back(Value&& element) { append<nlohmann::json&&>(std::move(element)); }

		// Reserves room in an array; any other kind is left alone.
		void reserve(std::uint64_t count) {
			if (is_array()) get_ref<array_t&>().reserve(static_cast<std::size_t>(count));
		}

		// The library's lookup with a default, except that a value that is not an object, or a
		// member of another kind than the default, gives the default instead of throwing.
		template <typename Default>
		auto value(std::string_view key, Default&& fallback) const -> decltype(nlohmann::json::value(key, std::forward<Default>(fallback))) {
			using Result = decltype(nlohmann::json::value(key, std::forward<Default>(fallback)));
			if (!is_object()) {
				if (!is_null()) detail::refuse("member access", *this);
				return Result(std::forward<Default>(fallback));
			}
			try {
				return nlohmann::json::value(key, std::forward<Default>(fallback));
			} catch (const nlohmann::json::exception&) {
				detail::refuse("typed member access", *this);
				return Result(std::forward<Default>(fallback));
			}
		}

		// Reads the value as `T`, or `fallback` when it does not hold that kind:
		// - std::string: the string;
		// - bool: truthiness (an object or array with elements, a non-empty string, true, a number
		//   whose truncated low 32 bits are not zero, so 0.5 and 4294967296 are false);
		// - unsigned long long: integers bit for bit, floating-point numbers truncated;
		// - other numbers: numbers and booleans converted, integers saturating at the type's limits
		//   (the one reading of configuration and document numbers into integers);
		// - anything else the library converts to, when the conversion succeeds.
		template <typename T> T as(const T& fallback = T{}) const {
			if constexpr (std::is_same_v<T, std::string>) {
				return is_string() ? get_ref<const string_t&>() : fallback;
			} else if constexpr (std::is_same_v<T, bool>) {
				return is_null() ? fallback : detail::truthy(*this);
			} else if constexpr (std::is_same_v<T, unsigned long long>) {
				return detail::toUnsigned64(*this, fallback);
			} else if constexpr (std::is_arithmetic_v<T>) {
				if constexpr (std::is_floating_point_v<T>) {
					if (is_number_float()) return static_cast<T>(get<double>());
					if (is_number_unsigned()) return static_cast<T>(get<std::uint64_t>());
					if (is_number_integer()) return static_cast<T>(get<std::int64_t>());
				} else {
					if (is_number_float()) return detail::saturated<T>(get<double>(), fallback);
					if (is_number_unsigned()) return detail::saturated<T>(get<std::uint64_t>());
					if (is_number_integer()) return detail::saturated<T>(get<std::int64_t>());
				}
				if (is_boolean()) return static_cast<T>(get<bool>());
				return fallback;
			} else if constexpr (std::is_base_of_v<nlohmann::json, T>) {
				return T(static_cast<const nlohmann::json&>(*this));
			} else {
				try {
					return get<T>();
				} catch (const nlohmann::json::exception&) {
					return fallback;
				}
			}
		}

	private:
		template <typename Base, typename Element> Value& append(Element&& element) {
			if (is_null()) nlohmann::json::operator=(array());
			if (!is_array()) return detail::refuse("append", *this);
			return static_cast<Value&>(nlohmann::json::emplace_back(static_cast<Base>(element)));
		}
	};
	static_assert(sizeof(Value) == sizeof(nlohmann::json));
}

// Values (and documents) derived from the library's type convert to it as themselves: without
// this the library takes them for strings, since they convert implicitly to std::string.
template <typename T>
struct nlohmann::adl_serializer<T, std::enable_if_t<std::is_base_of_v<nlohmann::json, T> && !std::is_same_v<T, nlohmann::json>>> {
	static void to_json(nlohmann::json& target, const T& value) { target = static_cast<const nlohmann::json&>(value); }
	static void to_json(nlohmann::json& target, T&& value) { target = static_cast<nlohmann::json&&>(value); }
	static void from_json(const nlohmann::json& source, T& value) { static_cast<nlohmann::json&>(value) = source; }
};
