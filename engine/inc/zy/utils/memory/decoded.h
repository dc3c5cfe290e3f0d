#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// What decoded assets (images, sounds decoded whole, documents) hold together, against one
// budget: each decoded value takes its bytes from it as it is made and gives them back when the
// last holder lets it go. Every bound on a kind holds one file; this one holds their sum, so that
// many requests, or many files each within its kind's bound, cannot take the machine.
namespace zy::decoded {
	// Most bytes decoded assets may hold together (engine.limits "decoded assets"); no bound
	// until the configuration sets one. 0 holds nothing.
	extern std::atomic<std::uint64_t> bound;

	// Bytes held now.
	std::uint64_t held();

	// Bytes taken from the budget, given back when the charge goes. Move-only.
	class Charge {
	public:
		Charge() = default;
		Charge(Charge&& other) noexcept;
		Charge& operator=(Charge&& other) noexcept;
		Charge(const Charge&) = delete;
		Charge& operator=(const Charge&) = delete;
		~Charge();

		std::uint64_t bytes() const { return taken; }
		// Gives the bytes back now.
		void release();

	private:
		friend std::string take(Charge& charge, std::uint64_t bytes);
		std::uint64_t taken = 0;
	};

	// Takes `bytes` for a value about to be decoded into `charge` (which gives back what it held
	// before). Empty when they fit; else the reason they do not, for the caller's one ERROR that
	// names the file, and the charge holds nothing.
	std::string take(Charge& charge, std::uint64_t bytes);

	// Refusals made on the calling thread so far: a load that failed for the budget's sake, not
	// its file's, is told apart by the count going up across it.
	std::uint64_t refusalsOnThisThread();
}
