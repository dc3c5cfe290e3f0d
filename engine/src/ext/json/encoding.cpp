/*
 * Turns JSON values into bytes and back, in the text format or one of several binary ones picked
 * by name. Both directions resolve the name first, work on a local result and touch the caller's
 * output only once everything has succeeded. Decoding does not let the library build the value
 * directly: its parse events pass through a reader that checks the number of values and the depth
 * before handing each event to the library's builder. Library exceptions end here as a false
 * result with a reason.
 */
#include <zy/ext/json/encoding.h>
#include <zy/utils/static/initialization.h>

#include <algorithm>
#include <optional>

#include <zy/utils/io/log.h>

ZY_CONSTINIT_STRING std::string ext::json::PREFERRED_ENCODING = "json";
ZY_CONSTINIT_STRING std::string ext::json::PREFERRED_COMPRESSION;
// 16,777,216 values. A decode whose settings give a bound of 0 takes this one, read once when it
// starts, so a change applies to later decodes only.
std::atomic<std::uint64_t> ext::json::maxValues{1ull << 24};

namespace {
	using Json = nlohmann::json;
	using Format = nlohmann::json::input_format_t;

	// The library format behind an encoding name (compared byte for byte).
	std::optional<Format> formatOf(const std::string& encoding) {
		if (encoding.empty() || encoding == "json") return Format::json;
		if (encoding == "bson") return Format::bson;
		if (encoding == "cbor") return Format::cbor;
		if (encoding == "msgpack") return Format::msgpack;
		if (encoding == "ubjson") return Format::ubjson;
		if (encoding == "bjdata") return Format::bjdata;
		ZY_LOG_ERROR("invalid encoding requested: {}", encoding);
		return std::nullopt;
	}

	// Both branches as views: a mixed conditional would make a temporary string and the view would dangle.
	std::string_view nameOf(const std::string& encoding) { return encoding.empty() ? std::string_view("json") : std::string_view(encoding); }

	// Builds the value like the library's own reader, but gives up beyond ext::json::maxDepth
	// levels (the binary readers recurse per level) and keeps the reason of a failure.
	class BoundedReader {
	public:
		using number_integer_t = Json::number_integer_t;
		using number_unsigned_t = Json::number_unsigned_t;
		using number_float_t = Json::number_float_t;
		using string_t = Json::string_t;
		using binary_t = Json::binary_t;

		// The builder is told not to throw on its own account; errors of the parser arrive in
		// parse_error below, and a false from any event ends the parse.
		BoundedReader(Json& result, std::uint64_t bound) : builder(result, false), limit(bound ? bound : ext::json::maxValues.load(std::memory_order_relaxed)) {}

		bool null() { return count() && builder.null(); }
		bool boolean(bool value) { return count() && builder.boolean(value); }
		bool number_integer(number_integer_t value) { return count() && builder.number_integer(value); }
		bool number_unsigned(number_unsigned_t value) { return count() && builder.number_unsigned(value); }
		bool number_float(number_float_t value, const string_t& text) { return count() && builder.number_float(value, text); }
		bool string(string_t& value) { return count() && builder.string(value); }
		bool binary(binary_t& value) { return count() && builder.binary(value); }
		// Keys are not counted: a member counts once, through its value.
		bool key(string_t& value) { return builder.key(value); }
		// The order matters: the container is itself a value, so it is counted first, and the room
		// left for its declared length is measured after that. Nothing reaches the builder unless
		// all the checks pass.
		bool start_object(std::size_t members) { return count() && declared(members) && enter() && builder.start_object(members); }
		bool end_object() { --depth; return builder.end_object(); }
		bool start_array(std::size_t elements) { return count() && declared(elements) && enter() && builder.start_array(elements); }
		bool end_array() { --depth; return builder.end_array(); }
		// Keeps only the text; returning false makes sax_parse return false instead of throwing.
		bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
			failure = error.what();
			return false;
		}

		std::string failure;

	private:
		bool count() {
			// With a limit of 3, [1,2] just fits (the array and two numbers) and [1,2,3] fails at
			// its last element.
			if (++values <= limit) return true;
			failure = fmt::format("more than {} values", limit);
			return false;
		}

		// A container that states its length up front is refused at once when that length cannot fit.
		bool declared(std::size_t length) {
			// The largest size_t is the library's mark for a length not known in advance, as in
			// JSON text; such containers are held by count() alone. With a limit of 10 and 4
			// values counted, a stated length of 6 passes and 7 is refused. The min keeps the
			// subtraction from wrapping below zero.
			if (length == static_cast<std::size_t>(-1) || length <= limit - std::min(values, limit)) return true;
			failure = fmt::format("a container of {} values, more than the {} allowed", length, limit);
			return false;
		}

		bool enter() {
			// The outermost container is level 1, so exactly maxDepth nested containers are
			// accepted. The matching end event takes the level off again.
			if (++depth <= ext::json::maxDepth) return true;
			failure = fmt::format("nested deeper than {} levels", ext::json::maxDepth);
			return false;
		}

		nlohmann::detail::json_sax_dom_parser<Json> builder;
		std::size_t depth = 0;
		std::uint64_t values = 0;
		const std::uint64_t limit;
	};
}

bool ext::json::encodeBytes(const Value& value, std::string& bytes, const EncodingSettings& settings) {
	const auto format = formatOf(settings.encoding);
	if (!format) return false;
	// Filled instead of the caller's string, because an encoder can throw after it has written
	// part of its output.
	std::string encoded;
	std::string failure;
	try {
		nlohmann::detail::output_adapter<char> output(encoded);
		switch (*format) {
			// Pretty output indents by one tab per level, otherwise all is on one line. Strict
			// handling throws on text that is not valid UTF-8, which becomes a failed encode.
			case Format::json: encoded = value.dump(settings.pretty ? 1 : -1, '\t', false, Json::error_handler_t::strict); break;
			// BSON holds only an object at the top level; the library throws for other values.
			case Format::bson: Json::to_bson(value, output); break;
			case Format::cbor: Json::to_cbor(value, output); break;
			case Format::msgpack: Json::to_msgpack(value, output); break;
			// Plain containers: no count and no type markers.
			case Format::ubjson: Json::to_ubjson(value, output, false, false); break;
			case Format::bjdata: Json::to_bjdata(value, output, false, false); break;
		}
	} catch (const std::exception& error) {
		failure = error.what();
	}
	if (!failure.empty()) {
		ZY_LOG_ERROR("Failed to encode JSON value as {}: {}", nameOf(settings.encoding), failure);
		return false;
	}
	bytes = std::move(encoded);
	return true;
}

bool ext::json::decodeBytes(Value& value, std::string_view bytes, const DecodingSettings& settings, std::string& failure) {
	const auto format = formatOf(settings.encoding);
	if (!format) {
		failure = "invalid encoding " + settings.encoding;
		return false;
	}
	Json result;
	BoundedReader reader(result, settings.maxValues);
	// Stays false when the parse throws, so an exception and a refused event take the same way out
	// below.
	bool decoded = false;
	// Whatever the library throws (its own errors, std::bad_alloc, std::length_error) is a failed read.
	try {
		// Strict: one value that takes the whole input; comments are skipped in JSON text.
		decoded = Json::sax_parse(bytes.begin(), bytes.end(), &reader, *format, true, true);
	} catch (const std::exception& error) {
		reader.failure = error.what();
	} catch (...) {
		reader.failure = "unknown error";
	}
	if (!decoded) {
		failure = reader.failure.empty() ? "malformed input" : reader.failure;
		return false;
	}
	// Only a complete parse gets here; on a failure the caller's value is as it was.
	static_cast<Json&>(value) = std::move(result);
	return true;
}

bool ext::json::decodeBytes(Value& value, std::string_view bytes, const DecodingSettings& settings) {
	std::string failure;
	if (decodeBytes(value, bytes, settings, failure)) return true;
	ZY_LOG_ERROR("Failed to decode {} document of {} bytes: {}", nameOf(settings.encoding), bytes.size(), failure);
	return false;
}

// Meant for showing, not for storing: invalid UTF-8 is replaced instead of refused, so the text
// may not decode to the same value.
std::string ext::json::printable(const Value& value) {
	try {
		return value.dump(-1, ' ', false, Json::error_handler_t::replace);
	} catch (const std::exception& error) {
		return fmt::format("<{} value that cannot be shown: {}>", value.type_name(), error.what());
	}
}
