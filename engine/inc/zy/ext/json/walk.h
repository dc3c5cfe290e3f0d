#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

#include <zy/ext/json/value.h>
#include <zy/utils/memory/allocator.h>

// Listing, walking and searching values. Objects are always visited in ascending byte
// order of their keys. Callbacks must not add or remove members of the value walked.
namespace ext::json {
	// An object's keys in key order; empty for every other kind.
	zy::stl::vector<std::string> keys(const Value& value);

	// Value walk: an object's member values, an array's elements, or a scalar itself once; null visits nothing.
	void forEach(Value& value, const std::function<void(Value&)>& callback);
	void forEach(Value& value, const std::function<void(Value&, bool&)>& callback);
	void forEach(const Value& value, const std::function<void(const Value&)>& callback);
	void forEach(const Value& value, const std::function<void(const Value&, bool&)>& callback);
	// Keyed walk: an object's members with their keys; other kinds visit nothing.
	void forEach(Value& value, const std::function<void(const std::string&, Value&)>& callback);
	void forEach(Value& value, const std::function<void(const std::string&, Value&, bool&)>& callback);
	void forEach(const Value& value, const std::function<void(const std::string&, const Value&)>& callback);
	void forEach(const Value& value, const std::function<void(const std::string&, const Value&, bool&)>& callback);
	// Indexed walk: an array's elements with their positions; other kinds visit nothing.
	void forEach(Value& value, const std::function<void(std::uint64_t, Value&)>& callback);
	void forEach(Value& value, const std::function<void(std::uint64_t, Value&, bool&)>& callback);
	void forEach(const Value& value, const std::function<void(std::uint64_t, const Value&)>& callback);
	void forEach(const Value& value, const std::function<void(std::uint64_t, const Value&, bool&)>& callback);
	// (With the stop flag: it is cleared before each call; a callback that sets it ends the walk.)

	namespace detail {
		template <typename T> struct IsFunction : std::false_type {};
		template <typename S> struct IsFunction<std::function<S>> : std::true_type {};

		// Picks the walk from the callback's parameters. The library's values convert implicitly
		// to and from strings and numbers, so a lambda such as (const std::string&, const Value&)
		// also fits (const Value&, bool&); trying the keyed and indexed forms first resolves that.
		template <typename V, typename F> void dispatch(V& value, F&& callback) {
			using String = const std::string&;
			using Index = std::uint64_t;
			if constexpr (std::is_invocable_v<F&, String, V&, bool&>)
				forEach(value, std::function<void(String, V&, bool&)>(std::forward<F>(callback)));
			else if constexpr (std::is_invocable_v<F&, Index, V&, bool&>)
				forEach(value, std::function<void(Index, V&, bool&)>(std::forward<F>(callback)));
			else if constexpr (std::is_invocable_v<F&, String, V&>)
				forEach(value, std::function<void(String, V&)>(std::forward<F>(callback)));
			else if constexpr (std::is_invocable_v<F&, Index, V&>)
				forEach(value, std::function<void(Index, V&)>(std::forward<F>(callback)));
			else if constexpr (std::is_invocable_v<F&, V&, bool&>)
				forEach(value, std::function<void(V&, bool&)>(std::forward<F>(callback)));
			else if constexpr (std::is_invocable_v<F&, V&>)
				forEach(value, std::function<void(V&)>(std::forward<F>(callback)));
			else
				static_assert(!sizeof(F), "forEach callback must take (value), (key, value) or (index, value), each optionally with bool& stop");
		}
	}

	// Lambdas and other callables go through here to the matching walk above.
	template <typename F> requires(!detail::IsFunction<std::remove_cvref_t<F>>::value)
	void forEach(Value& value, F&& callback) { detail::dispatch<Value>(value, std::forward<F>(callback)); }
	template <typename F> requires(!detail::IsFunction<std::remove_cvref_t<F>>::value)
	void forEach(const Value& value, F&& callback) { detail::dispatch<const Value>(value, std::forward<F>(callback)); }

	// Looks `name` up among the object's keys: the member with exactly that key when it is not
	// null, otherwise the last (in key order) of the members keyed by a "/.../" pattern found in
	// `name`; null when nothing fits or `object` is not an object.
	Value find(const std::string& name, const Value& object);

	// Makes the value an array (a value of another kind is replaced by an empty one) with room for `count` elements.
	Value& reserve(Value& value, std::uint64_t count);

	// About the bytes the value holds in memory: every value's record, the containers' own
	// records and room, members' keys and strings' text. Walked without recursion.
	std::uint64_t heldBytes(const Value& value);
}
