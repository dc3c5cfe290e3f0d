#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <type_traits>

#include <zy/engine/object/hook_results.h>
#include <zy/utils/memory/allocator.h>
#include <zy/utils/memory/pool.h>
#include <zy/utils/userdata/pointered.h>
#include <zy/utils/userdata/type.h>

namespace pod {
	// One registered handler.
	struct Hook {
		// The payload a handler was written for. Only `size` decides whether it runs for a call.
		struct Type {
			std::uint64_t hash = zy::typeKey<void>();
			std::uint64_t size = 0;
		};
		using function_t = std::function<zy::PointeredUserdata(const zy::PointeredUserdata&)>;

		std::uint64_t uid = 0;
		Type type;
		function_t callback;
	};
}

namespace zy {
	namespace hooks_detail {
		template <typename F> struct Signature : Signature<decltype(&F::operator())> {};
		template <typename R, typename... A> struct Signature<R (*)(A...)> { using args = std::tuple<A...>; };
		template <typename R, typename... A> struct Signature<R(A...)> { using args = std::tuple<A...>; };
		template <typename C, typename R, typename... A> struct Signature<R (C::*)(A...)> { using args = std::tuple<A...>; };
		template <typename C, typename R, typename... A> struct Signature<R (C::*)(A...) const> { using args = std::tuple<A...>; };
		template <typename F> using Arguments = typename Signature<std::remove_cvref_t<F>>::args;

		// A payload a typed handler may read as its own type: of its size and keyed with its type,
		// or raw bytes (key of void) for a type whose bytes are its value. Anything else is foreign.
		template <typename T>
		bool readable(const zy::PointeredUserdata& payload) {
			return zy::pointeredUserdata::fits<T>(payload.data(), true);
		}

		// Whether the handler running now is the last to read this payload, a box that the call
		// made for itself: true at most once per call, and only when every handler of the call
		// reads the payload through its own copy (see `Hooks::callOwnBox`). Its value may then be
		// moved into the handler's copy instead of copied: nothing reads the box again before
		// the call frees it.
		bool lastReadOf(const zy::PointeredUserdata& payload);
	}

	// The engine's registry of named events. Handlers run on the calling thread, in the order
	// they were registered, and only for calls whose payload has the size they registered.
	//
	// Safe to use from several threads: calls share the registry, changes take it alone, and
	// handlers run outside the lock on the list as it stood when the call began, so a handler
	// may register, remove or call hooks itself (additions reach the next call of a name).
	// A removed handler never starts again, not even in a call already under way, and
	// `removeHook` returns only once its calls running on other threads have returned: whatever
	// the handler refers to may be freed as soon as its removal returns.
	class Hooks {
	public:
		using function_t = pod::Hook::function_t;
		using return_t = zy::HookResults;
		using list_t = zy::stl::vector<pod::Hook>;

		// Issued uids; the first is 1, none is reused.
		static std::atomic<std::uint64_t> uids;

		// Hook calls nest at most this deep on one thread. A call beyond runs no handler: it is
		// refused with one ERROR naming the hook, so that a handler calling its own hook (or a
		// ring of handlers calling each other) ends instead of running the thread out of stack.
		static constexpr std::uint32_t maxDepth = 128;

		// Whether one call this thread makes is refused for nesting too deep; refusals among the
		// calls its handlers make do not count. Made right before the call, asked after it.
		class RefusalWatch {
		public:
			RefusalWatch();
			bool refused() const;

		private:
			std::uint64_t m_refusals;
			bool m_atLimit;
		};

		constexpr Hooks() = default;
		~Hooks();
		Hooks(const Hooks&) = delete;
		Hooks& operator=(const Hooks&) = delete;

		std::uint64_t addHook(const std::string& name, const function_t& callback, const pod::Hook::Type& type);

		// A handler without payload, a typed handler taking T& or const T& (it gets its own copy
		// of the payload, or a default T when the payload is of another type), or a raw handler
		// taking the payload box.
		template <typename Function>
		std::uint64_t addHook(const std::string& name, Function&& function);

		return_t call(const std::string& name, const zy::PointeredUserdata& payload = {});
		// Boxes a copy of the value under its type key for the call.
		template <typename T>
			requires(!std::is_same_v<std::remove_cvref_t<T>, zy::PointeredUserdata> &&
				!std::is_same_v<std::remove_cvref_t<T>, pod::PointeredUserdata>)
		return_t call(const std::string& name, const T& value);

		// Removes the handler of that name with that uid; a name left without handlers goes away.
		// Waits for the handler's calls running on other threads (not for those on this one).
		void removeHook(const std::string& name, std::uint64_t uid);
		void removeHooks();
		bool exists(const std::string& name) const;
		// Names with at least one handler.
		std::size_t size() const;

	private:
		// Handlers registered through the templates below read the payload only to make a copy
		// of their own (or not at all).
		std::uint64_t addWrapper(const std::string& name, function_t&& callback, const pod::Hook::Type& type);
		std::uint64_t add(const std::string& name, function_t&& callback, const pod::Hook::Type& type, bool wrapper);
		// A call with a box made for it alone, which no one reads once the call returns: the last
		// handler may take its value (see `hooks_detail::lastReadOf`).
		return_t callOwnBox(const std::string& name, const zy::PointeredUserdata& payload);
		return_t run(const std::string& name, const zy::PointeredUserdata& payload, bool ownBox);

		struct Registry;
		Registry& registry() const;
		Registry& createRegistry() const;
		// Created on first use, so it works from any load-time code.
		mutable std::atomic<Registry*> m_registry{nullptr};
	};

	extern Hooks hooks;

	template <typename Function>
	std::uint64_t Hooks::addHook(const std::string& name, Function&& function) {
		using Args = hooks_detail::Arguments<Function>;
		if constexpr (std::tuple_size_v<Args> == 0) {
			return addWrapper(name, [function = std::forward<Function>(function)](const zy::PointeredUserdata&) mutable -> zy::PointeredUserdata {
				function();
				return {};
			}, pod::Hook::Type{zy::typeKey<void>(), 0});
		} else {
			static_assert(std::tuple_size_v<Args> == 1, "a hook handler takes at most one argument");
			using Argument = std::tuple_element_t<0, Args>;
			using T = std::remove_cvref_t<Argument>;
			if constexpr (std::is_same_v<T, zy::PointeredUserdata>) {
				// A raw handler works on boxes of any type; it is registered as untyped.
				static_assert(std::is_convertible_v<std::invoke_result_t<Function, const zy::PointeredUserdata&>, zy::PointeredUserdata>,
					"a raw hook handler returns its result box");
				return addHook(name, function_t(std::forward<Function>(function)), pod::Hook::Type{zy::typeKey<void>(), 0});
			} else {
				static_assert(std::is_default_constructible_v<T> && std::is_copy_constructible_v<T>,
					"typed hook payloads are copied, or default-constructed when foreign");
				zy::typeOperations::ensure<T>();
				return addWrapper(name, [function = std::forward<Function>(function)](const zy::PointeredUserdata& payload) mutable -> zy::PointeredUserdata {
					if (hooks_detail::readable<T>(payload)) {
						if constexpr (!std::is_trivially_copyable_v<T>) {
							if (hooks_detail::lastReadOf(payload)) {
								// The box was made from a value of T, which no one else holds.
								T own = std::move(*std::launder(static_cast<T*>(payload.data().data)));
								function(own);
								return {};
							}
						}
						T copy = zy::pointeredUserdata::get<T>(payload.data(), false);
						function(copy);
					} else {
						T value{};
						function(value);
					}
					return {};
				}, pod::Hook::Type{zy::typeKey<T>(), sizeof(T)});
			}
		}
	}

	template <typename T>
		requires(!std::is_same_v<std::remove_cvref_t<T>, zy::PointeredUserdata> &&
			!std::is_same_v<std::remove_cvref_t<T>, pod::PointeredUserdata>)
	Hooks::return_t Hooks::call(const std::string& name, const T& value) {
		zy::PointeredUserdata payload(zy::pointeredUserdata::create<T>(zy::userdata::memoryPool, value));
		// Released here, where its type is known, rather than by the handle, which would look the
		// type's destructor up by key on every call.
		payload.autoDestruct = false;
		struct Release {
			pod::PointeredUserdata& box;
			~Release() { zy::pointeredUserdata::destroy<T>(zy::userdata::memoryPool, box); }
		} release{payload.data()};
		return callOwnBox(name, payload);
	}
}
