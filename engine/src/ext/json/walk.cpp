/*
 * Visits the parts of JSON values for callbacks, looks members up by name or pattern, and
 * estimates the memory a value holds. The public forEach overloads pair one of three walks
 * (values, keys with values, indices with values) with an adapter that makes the callback a
 * visitor returning whether to go on. A keyed or indexed walk over the wrong kind of value visits
 * nothing.
 */
#include <zy/ext/json/walk.h>

#include <zy/utils/string/regex.h>

#include <vector>

namespace {
	// Each walk calls `visit` until it returns false.
	template <typename V, typename Visit> void walkValues(V& value, Visit visit) {
		// Only a null at the top is skipped; null members and elements of a container are visited.
		if (value.is_null()) return;
		if (!value.is_object() && !value.is_array()) {
			// A lone number, string or boolean is treated as a list of one, so there is nothing
			// left to stop.
			visit(value);
			return;
		}
		for (auto& member : value)
			if (!visit(static_cast<V&>(member))) return;
	}

	template <typename V, typename Visit> void walkKeyed(V& value, Visit visit) {
		if (!value.is_object()) return;
		for (auto it = value.begin(); it != value.end(); ++it)
			if (!visit(it.key(), static_cast<V&>(it.value()))) return;
	}

	template <typename V, typename Visit> void walkIndexed(V& value, Visit visit) {
		if (!value.is_array()) return;
		std::uint64_t index = 0;
		for (auto& element : value)
			if (!visit(index++, static_cast<V&>(element))) return;
	}

	// Adapters from the public callbacks to visitors.
	template <typename Callback> auto always(const Callback& callback) {
		// Holds the callback by reference: the visitor must not outlive it. The overloads below
		// pass it straight to a walk that ends before they return.
		return [&](auto&&... arguments) { callback(arguments...); return true; };
	}
	template <typename Callback> auto untilStopped(const Callback& callback) {
		return [&](auto&&... arguments) {
			// Fresh for each visit, so a callback that leaves it alone carries on. The element at
			// which it is set has already been visited, and the walk ends after it.
			bool stop = false;
			callback(arguments..., stop);
			return !stop;
		};
	}
}

zy::stl::vector<std::string> ext::json::keys(const Value& value) {
	zy::stl::vector<std::string> result;
	if (!value.is_object()) return result;
	result.reserve(value.size());
	for (auto it = value.begin(); it != value.end(); ++it) result.emplace_back(it.key());
	return result;
}

void ext::json::forEach(Value& value, const std::function<void(Value&)>& callback) { walkValues(value, always(callback)); }
void ext::json::forEach(Value& value, const std::function<void(Value&, bool&)>& callback) { walkValues(value, untilStopped(callback)); }
void ext::json::forEach(const Value& value, const std::function<void(const Value&)>& callback) { walkValues(value, always(callback)); }
void ext::json::forEach(const Value& value, const std::function<void(const Value&, bool&)>& callback) { walkValues(value, untilStopped(callback)); }

void ext::json::forEach(Value& value, const std::function<void(const std::string&, Value&)>& callback) { walkKeyed(value, always(callback)); }
void ext::json::forEach(Value& value, const std::function<void(const std::string&, Value&, bool&)>& callback) { walkKeyed(value, untilStopped(callback)); }
void ext::json::forEach(const Value& value, const std::function<void(const std::string&, const Value&)>& callback) { walkKeyed(value, always(callback)); }
void ext::json::forEach(const Value& value, const std::function<void(const std::string&, const Value&, bool&)>& callback) { walkKeyed(value, untilStopped(callback)); }

void ext::json::forEach(Value& value, const std::function<void(std::uint64_t, Value&)>& callback) { walkIndexed(value, always(callback)); }
void ext::json::forEach(Value& value, const std::function<void(std::uint64_t, Value&, bool&)>& callback) { walkIndexed(value, untilStopped(callback)); }
void ext::json::forEach(const Value& value, const std::function<void(std::uint64_t, const Value&)>& callback) { walkIndexed(value, always(callback)); }
void ext::json::forEach(const Value& value, const std::function<void(std::uint64_t, const Value&, bool&)>& callback) { walkIndexed(value, untilStopped(callback)); }

// A key equal to the name wins over keys that are patterns matching it. Without one, the last
// matching pattern in iteration order decides, since each match overwrites the one before. The
// result is a copy, and null when nothing matches or the value is not an object.
ext::json::Value ext::json::find(const std::string& name, const Value& object) {
	Value exact;
	Value byPattern;
	forEach(object, [&](const std::string& key, const Value& member, bool& stop) {
		if (key == name) {
			exact = member;
			// No later key can beat an exact one, so the patterns left are not tried.
			stop = true;
		} else if (zy::string::isRegex(key) && zy::string::matched(name, key)) {
			byPattern = member;
		}
	});
	// An exact member that holds null counts as absent here and gives way to a matching pattern.
	return exact.is_null() ? byPattern : exact;
}

ext::json::Value& ext::json::reserve(Value& value, std::uint64_t count) {
	// Whatever a value of another type held is dropped for an empty array.
	if (!value.is_array()) value = nlohmann::json::array();
	value.reserve(count);
	return value;
}

namespace {
	// A string's text lies on the heap past the short-string room (15 bytes).
	std::uint64_t textBytes(const std::string& text) { return text.capacity() > 15 ? text.capacity() + 1 : 0; }
}

// An estimate of the value's memory, itself included. It keeps its own list of values to visit
// instead of recursing, so deep nesting cannot exhaust the call stack.
std::uint64_t ext::json::heldBytes(const Value& value) {
	using Json = nlohmann::json;
	// A map node: its tree links and colour, the key and the value.
	constexpr std::uint64_t memberNode = 32 + sizeof(std::string) + sizeof(Json);
	// Counts the root's own size. Every other value is already paid for by its parent, in the
	// member node or the array's storage, so a visit adds only what lies beyond the value itself.
	std::uint64_t bytes = sizeof(Json);
	std::vector<const Json*> pending{&value};
	while (!pending.empty()) {
		const Json& at = *pending.back();
		pending.pop_back();
		switch (at.type()) {
			case Json::value_t::object:
				bytes += sizeof(Json::object_t);
				for (auto member = at.begin(); member != at.end(); ++member) {
					bytes += memberNode + textBytes(member.key());
					pending.push_back(&member.value());
				}
				break;
			case Json::value_t::array: {
				const auto& elements = at.get_ref<const Json::array_t&>();
				// Capacity, not size: an array with room for 4 elements that holds 3 still
				// occupies 4.
				bytes += sizeof(Json::array_t) + elements.capacity() * sizeof(Json);
				for (const auto& element : elements) pending.push_back(&element);
				break;
			}
			// Text with a capacity of 30 adds 31 bytes for its terminator; a short one adds only
			// the string object.
			case Json::value_t::string: bytes += sizeof(Json::string_t) + textBytes(at.get_ref<const Json::string_t&>()); break;
			case Json::value_t::binary: bytes += sizeof(Json::binary_t) + at.get_binary().capacity(); break;
			// Numbers, booleans and null lie within the value and add nothing.
			default: break;
		}
	}
	return bytes;
}
