#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <zy/ext/json/value.h>

namespace ext::lua { class Table; }

namespace ext::json {
	// How a value is written: "json" (or empty) for JSON text, else "bson", "cbor", "msgpack",
	// "ubjson" or "bjdata". `compression` ("gz" or empty) is applied by the file layer and
	// `quantize` by the math encoders; `precision` is read by reencode only.
	struct EncodingSettings {
		std::string encoding{};
		std::string compression{};
		bool pretty = false;
		bool quantize = false;
		std::uint8_t precision = 0;
	};

	struct DecodingSettings {
		std::string encoding{};
		// Most values the document may hold; 0: maxValues.
		std::uint64_t maxValues = 0;
	};

	// Encoding and compression of the preferred variant of every ".json" document.
	extern std::string PREFERRED_ENCODING;
	extern std::string PREFERRED_COMPRESSION;

	// Deepest nesting a decoded document may have: copying and writing values recurse per
	// level, so a corrupt or hostile file must not nest without bound.
	inline constexpr std::size_t maxDepth = 1024;
	// Most values one decoded document may hold (a setting). The binary encodings can declare a
	// count of values that take no bytes each, so the input's length alone bounds nothing.
	extern std::atomic<std::uint64_t> maxValues;

	// Encodes into `bytes` (replaced only on success). An unknown encoding, a value that is not
	// an object written as BSON, or a string that is not UTF-8 written as JSON text logs an
	// error and returns false.
	bool encodeBytes(const Value& value, std::string& bytes, const EncodingSettings& settings);
	// Decodes `bytes` into `value` (replaced only on success). JSON text skips comments and must
	// hold one value; binary input must be consumed exactly, and no input may nest deeper than
	// maxDepth or hold more values than the settings' bound. Failures log an error and return false.
	bool decodeBytes(Value& value, std::string_view bytes, const DecodingSettings& settings);
	// The same without the error line: a failure leaves its reason in `failure`.
	bool decodeBytes(Value& value, std::string_view bytes, const DecodingSettings& settings, std::string& failure);

	// Compact JSON text for log lines: never fails, text that is not UTF-8 is shown with
	// replacement characters.
	std::string printable(const Value& value);

	// The same on any contiguous container of bytes (std::string, byte vectors).
	template <typename T> bool tryEncode(const Value& value, T& output, const EncodingSettings& settings = {}) {
		if constexpr (std::is_same_v<T, std::string>) {
			std::string bytes;
			if (!encodeBytes(value, bytes, settings)) return false;
			output = std::move(bytes);
		} else {
			static_assert(sizeof(typename T::value_type) == 1, "documents are encoded into bytes");
			std::string bytes;
			if (!encodeBytes(value, bytes, settings)) return false;
			output.assign(bytes.begin(), bytes.end());
		}
		return true;
	}
	template <typename T> bool tryDecode(Value& value, const T& input, const DecodingSettings& settings = {}) {
		static_assert(sizeof(typename T::value_type) == 1, "documents are decoded from bytes");
		return decodeBytes(value, std::string_view(reinterpret_cast<const char*>(input.data()), input.size()), settings);
	}

	// The engine's forms: the argument comes back, unchanged when the encoding failed.
	template <typename T> T& encode(const Value& value, T& output, const EncodingSettings& settings = {}) {
		tryEncode(value, output, settings);
		return output;
	}
	template <typename T> Value& decode(Value& value, const T& input, const DecodingSettings& settings = {}) {
		tryDecode(value, input, settings);
		return value;
	}

	// The JSON text of a script table, made by the script function json.encode of the table's
	// state. A missing function, a failed call or a result that is not a string throws
	// std::runtime_error with the script's message, which the script bindings raise as a Lua
	// error in the calling script.
	std::string encode(const ext::lua::Table& table);

	// Rounds every floating-point number to `settings.precision` significant digits (as a
	// 32-bit float written in general notation); precision 0 changes nothing.
	Value reencode(const Value& value, const EncodingSettings& settings);
	Value& reencode(Value& value, const EncodingSettings& settings);
}
