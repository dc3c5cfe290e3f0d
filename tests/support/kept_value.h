#pragma once

#include <atomic>

namespace test {
	namespace detail {
		template <class T> struct Held {
			using type = T;
		};
		template <class T> struct Held<std::atomic<T>> {
			using type = T;
		};
	}

	// Puts a global setting back as it was when the test leaves the scope, also after a failed
	// assertion returned early.
	template <class T> class KeptValue {
	public:
		explicit KeptValue(T& value) : value(value), saved(value) {}
		~KeptValue() { value = saved; }
		KeptValue(const KeptValue&) = delete;
		KeptValue& operator=(const KeptValue&) = delete;

	private:
		T& value;
		typename detail::Held<T>::type saved;
	};
}
