#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// Compile-time type names and the 64-bit type keys hashed from them.
//
// A type's name is its fully qualified name as the compiler spells it, with
// template arguments that equal their defaults left out ("pod::Transform<>" for
// a transform over its default float) and no blank before a pointer's asterisk.
// The key is the FNV-1a 64 hash of that text; the library and the host compute
// it the same way, so a payload typed on one side is recognised on the other.
//
// Trailing default arguments are found by themselves for templates whose
// parameters are all types. Where a name must differ from what the compiler
// prints (templates with value parameters and defaults, for instance), give it
// next to the type's definition, before anything asks for its key:
//
//     ZY_TYPE_NAME("pod::Vector<>", pod::Vector<float, 3>);

namespace zy {
	using TypeKey = std::uint64_t;

	// FNV-1a 64 over the bytes of a name.
	constexpr TypeKey hashTypeName(std::string_view name) {
		std::uint64_t hash = 0xcbf29ce484222325ull;
		for (char c : name) {
			hash ^= static_cast<unsigned char>(c);
			hash *= 0x100000001b3ull;
		}
		return hash;
	}

	// The customisation point: specialise with a `static constexpr std::string_view value`.
	template <typename T> struct TypeName;

	namespace typeNames {
		template <std::size_t N>
		struct FixedText {
			char chars[N + 1]{};
			constexpr std::string_view view() const { return {chars, N}; }
		};

		// Returns a plain pointer so the signature text holds no other "with" substitutions.
		template <typename T>
		constexpr const char* signature() { return __PRETTY_FUNCTION__; }

		// What the compiler prints for T: the text after "T = " up to the closing bracket.
		template <typename T>
		constexpr std::string_view compilerName() {
			std::string_view pretty = signature<T>();
			const auto start = pretty.find("T = ") + 4;
			const auto end = pretty.rfind(']');
			return pretty.substr(start, end - start);
		}

		template <typename... Ts> struct List {};

		// The first K types of a list.
		template <std::size_t K, typename Taken, typename Rest> struct TakeImpl;
		template <typename... Taken, typename Rest>
		struct TakeImpl<0, List<Taken...>, Rest> { using type = List<Taken...>; };
		template <std::size_t K, typename... Taken, typename First, typename... Rest>
			requires(K > 0)
		struct TakeImpl<K, List<Taken...>, List<First, Rest...>> : TakeImpl<K - 1, List<Taken..., First>, List<Rest...>> {};
		template <std::size_t K, typename... Ts>
		using Take = typename TakeImpl<K, List<>, List<Ts...>>::type;

		// Tmpl applied to a list, when that names a type at all.
		template <template <typename...> class Tmpl, typename L> struct ApplyImpl {};
		template <template <typename...> class Tmpl, typename... Ts>
			requires requires { typename Tmpl<Ts...>; }
		struct ApplyImpl<Tmpl, List<Ts...>> { using type = Tmpl<Ts...>; };

		// Does Tmpl<first K arguments> name the same type as Tmpl<all arguments>?
		template <template <typename...> class Tmpl, std::size_t K, typename... Args>
		constexpr bool sameWithFirst() {
			if constexpr (requires { typename ApplyImpl<Tmpl, Take<K, Args...>>::type; }) {
				return std::is_same_v<typename ApplyImpl<Tmpl, Take<K, Args...>>::type, Tmpl<Args...>>;
			} else {
				return false;
			}
		}

		template <template <typename...> class Tmpl, typename... Args, std::size_t... K>
		constexpr std::size_t shortestArguments(std::index_sequence<K...>) {
			std::size_t result = sizeof...(Args);
			// Checked from the longest prefix down, so the last hit is the shortest.
			((sameWithFirst<Tmpl, sizeof...(Args) - 1 - K, Args...>() ? (result = sizeof...(Args) - 1 - K) : result), ...);
			return result;
		}

		// "ns::Outer<int>::Tmpl" from "ns::Outer<int>::Tmpl<a, b>": everything before the last top-level '<'.
		constexpr std::string_view templatePrefix(std::string_view name) {
			if (name.empty() || name.back() != '>') return {};
			int depth = 0;
			for (std::size_t i = name.size(); i-- > 0;) {
				if (name[i] == '>') ++depth;
				else if (name[i] == '<' && --depth == 0) return name.substr(0, i);
			}
			return {};
		}

		// Names are composed in a vector of characters: clang cannot evaluate the standard
		// library's string in constant expressions (its short-string buffer is a union).
		using Text = std::vector<char>;

		template <typename T> constexpr Text composeName();

		// Character by character: some builds (sanitizers) refuse the null checks an append
		// makes on the address of another constant.
		constexpr void append(Text& out, std::string_view text) {
			for (char c : text) out.push_back(c);
		}

		template <typename... Args, std::size_t... I>
		constexpr Text joinArguments(std::index_sequence<I...>) {
			Text out;
			((append(out, I == 0 ? "" : ", "), append(out, TypeName<std::tuple_element_t<I, std::tuple<Args...>>>::value)), ...);
			return out;
		}

		template <typename T> struct Decompose { static constexpr bool templated = false; };
		template <template <typename...> class Tmpl, typename... Args>
		struct Decompose<Tmpl<Args...>> {
			static constexpr bool templated = true;
			static constexpr std::size_t kept = shortestArguments<Tmpl, Args...>(std::make_index_sequence<sizeof...(Args)>{});
			static constexpr Text compose(std::string_view prefix) {
				Text out;
				append(out, prefix);
				out.push_back('<');
				const Text arguments = joinKept(std::make_index_sequence<kept>{});
				append(out, std::string_view(arguments.data(), arguments.size()));
				out.push_back('>');
				return out;
			}
			template <std::size_t... I>
			static constexpr Text joinKept(std::index_sequence<I...> seq) {
				return joinArguments<std::tuple_element_t<I, std::tuple<Args...>>...>(seq);
			}
		};

		template <typename T>
		constexpr Text composeName() {
			Text out;
			if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
				append(out, TypeName<std::remove_pointer_t<T>>::value);
				out.push_back('*');
			} else if constexpr (Decompose<T>::templated && !templatePrefix(compilerName<T>()).empty()) {
				out = Decompose<T>::compose(templatePrefix(compilerName<T>()));
			} else {
				append(out, compilerName<T>());
			}
			return out;
		}

		template <typename T>
		struct Stored {
			static constexpr std::size_t length = composeName<T>().size();
			static constexpr FixedText<length> text = [] {
				FixedText<length> out;
				const Text name = composeName<T>();
				std::copy(name.begin(), name.end(), out.chars);
				return out;
			}();
		};
	}

	template <typename T>
	struct TypeName {
		static constexpr std::string_view value = typeNames::Stored<T>::text.view();
	};

	// The name and key of T; const, volatile and references do not count.
	template <typename T>
	constexpr std::string_view typeName() { return TypeName<std::remove_cvref_t<T>>::value; }

	template <typename T>
	constexpr TypeKey typeKey() {
		constexpr TypeKey key = hashTypeName(typeName<T>());
		return key;
	}
}

// Gives a type the name its key is hashed from, where the compiler's spelling differs.
// Use at global scope right after the type's definition.
#define ZY_TYPE_NAME(name, ...) \
	template <> struct zy::TypeName<__VA_ARGS__> { static constexpr std::string_view value = name; }
