/*
 * Makes, copies and frees boxes made of a length, a type key and a pointer to a separate block.
 * The free functions work on the plain struct; the wrapper class calls them and frees its old
 * block when it takes another. Type key and length together pick the copy and destroy operations,
 * and a box they do not match is handled as raw bytes.
 */
#include <zy/utils/userdata/pointered.h>
#include <zy/utils/string/base64.h>
#include <zy/ext/json/json.h>
#include <zy/utils/static/initialization.h>

#include "pools.h"

#include <cstring>
#include <numeric>

bool zy::userdata::autoDestruct = true;
bool zy::userdata::autoValidate = true;

namespace {
	// Hook payloads from scripts and the console are JSON values: their copy and destroy
	// operations are known before any box of them is made.
	zy::StaticInitialization jsonPayloadOperations([] { zy::typeOperations::ensure<ext::json::Value>(); });

	using zy::userdata::pools::orGlobal;

	// A value's own alignment may be wider than the engine's setting.
	std::uint64_t alignmentFor(zy::TypeKey key, std::uint64_t length) {
		const std::uint64_t setting = zy::memoryPool::alignment;
		if (key == zy::typeKey<void>()) return setting;
		const pod::TypeOperations* operations = zy::typeOperations::find(key);
		// With a length other than the registered size, typeOperations::copy falls back to copying
		// bytes, so the type's own alignment is not needed.
		if (!operations || operations->size != length) return setting;
		// The least common multiple satisfies both: a setting of 16 and a type aligned to 64 give
		// 64. A zero setting counts as 8, because a multiple with zero would be zero.
		return std::lcm(setting ? setting : 8, operations->alignment);
	}
}

pod::PointeredUserdata zy::pointeredUserdata::create(std::uint64_t size, const void* source) {
	return zy::pointeredUserdata::create(zy::userdata::pools::box(), size, source);
}

pod::PointeredUserdata zy::pointeredUserdata::create(pod::MemoryPool& pool, std::uint64_t size, const void* source) {
	if (size == 0) return {};
	void* block = zy::memoryPool::alloc(orGlobal(pool), size, zy::memoryPool::alignment);
	if (source) std::memcpy(block, source, size);
	else std::memset(block, 0, size); // heap fallbacks are not zero-filled by the pool
	// The void key marks raw bytes: destroy runs no destructor on them and copy uses memcpy until
	// a caller sets another type.
	return {size, zy::typeKey<void>(), block};
}

void zy::pointeredUserdata::destroy(pod::PointeredUserdata& box) {
	zy::pointeredUserdata::destroy(zy::userdata::pools::box(), box);
}

void zy::pointeredUserdata::destroy(pod::MemoryPool& pool, pod::PointeredUserdata& box) {
	if (box.data) {
		// The content is destroyed while its memory is still held, and both calls need the length,
		// so the fields are cleared only afterwards. A second destroy then finds null and does
		// nothing.
		zy::typeOperations::destroy(box.type, box.len, box.data);
		zy::memoryPool::release(orGlobal(pool), box.data, box.len);
	}
	box.len = 0;
	box.data = nullptr;
}

pod::PointeredUserdata zy::pointeredUserdata::copy(const pod::PointeredUserdata& box) {
	return zy::pointeredUserdata::copy(zy::userdata::pools::box(), box);
}

pod::PointeredUserdata zy::pointeredUserdata::copy(pod::MemoryPool& pool, const pod::PointeredUserdata& box) {
	if (!box.data || box.len == 0) return {};
	pod::MemoryPool& from = orGlobal(pool);
	void* block = zy::memoryPool::alloc(from, box.len, alignmentFor(box.type, box.len));
	// This fails only for a matching type registered without a copy function. The new block holds
	// no object then, so it is released without a destroy, and the lookup for the message finds
	// its entry.
	if (!zy::typeOperations::copy(box.type, box.len, block, box.data)) {
		zy::memoryPool::release(from, block, box.len);
		ZY_LOG_ERROR("PointeredUserdata: {} cannot be copied", zy::typeOperations::find(box.type)->name);
		return {};
	}
	return {box.len, box.type, block};
}

std::uint64_t zy::pointeredUserdata::size(std::uint64_t length, std::uint64_t) { return length; }

// The type key is not part of the text, so a box read back by fromBase64 is raw bytes.
std::string zy::pointeredUserdata::toBase64(const pod::PointeredUserdata& box) {
	if (!box.data) return {};
	return zy::base64::encode(static_cast<const std::uint8_t*>(box.data), box.len);
}

pod::PointeredUserdata zy::pointeredUserdata::fromBase64(const std::string& text) {
	auto bytes = zy::base64::decode(text);
	if (bytes.empty()) return {};
	return zy::pointeredUserdata::create(bytes.size(), bytes.data());
}

zy::PointeredUserdata::PointeredUserdata(const pod::PointeredUserdata& box) : userdata(box) {}

zy::PointeredUserdata::PointeredUserdata(const PointeredUserdata& other)
	: autoDestruct(other.autoDestruct), userdata(zy::pointeredUserdata::copy(other.userdata)) {}

pod::PointeredUserdata& zy::PointeredUserdata::create(std::uint64_t size, const void* source) {
	// A zero size keeps the current box instead of emptying it.
	if (size == 0) return userdata;
	// The old block goes first, so source must not point into it.
	zy::pointeredUserdata::destroy(userdata);
	userdata = zy::pointeredUserdata::create(size, source);
	return userdata;
}

pod::PointeredUserdata& zy::PointeredUserdata::move(PointeredUserdata& other) {
	if (&other == this) return userdata;
	zy::pointeredUserdata::destroy(userdata);
	userdata = other.userdata;
	other.userdata.len = 0;
	other.userdata.data = nullptr;
	return userdata;
}

pod::PointeredUserdata& zy::PointeredUserdata::move(PointeredUserdata&& other) { return move(other); }

pod::PointeredUserdata& zy::PointeredUserdata::copy(const PointeredUserdata& other) {
	// An uninitialized source leaves this box as it was, whereas copy assignment from an empty box
	// empties it.
	if (&other == this || !other.initialized()) return userdata;
	pod::PointeredUserdata copied = zy::pointeredUserdata::copy(other.userdata);
	zy::pointeredUserdata::destroy(userdata);
	userdata = copied;
	return userdata;
}

void zy::PointeredUserdata::destroy() { zy::pointeredUserdata::destroy(userdata); }

zy::PointeredUserdata& zy::PointeredUserdata::operator=(const pod::PointeredUserdata& box) {
	// Assigning a box with the same block, perhaps with another length or type, must not free the
	// block it is about to keep.
	if (box.data != userdata.data) zy::pointeredUserdata::destroy(userdata);
	userdata = box;
	return *this;
}

zy::PointeredUserdata& zy::PointeredUserdata::operator=(PointeredUserdata&& other) noexcept {
	if (&other == this) return *this;
	zy::pointeredUserdata::destroy(userdata);
	userdata = other.userdata;
	other.userdata = {};
	return *this;
}

zy::PointeredUserdata& zy::PointeredUserdata::operator=(const PointeredUserdata& other) {
	if (&other == this) return *this;
	// Copied before the old block is freed; an empty or uncopyable source leaves this box empty.
	pod::PointeredUserdata copied = zy::pointeredUserdata::copy(other.userdata);
	zy::pointeredUserdata::destroy(userdata);
	userdata = copied;
	return *this;
}
