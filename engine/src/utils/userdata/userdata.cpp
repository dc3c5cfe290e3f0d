/*
 * Keeps length, type key and content in one block, so a single pointer stands for the whole box.
 * The free functions create, copy and release such blocks through a pool, and the wrapper class
 * holds one pointer and replaces it. Content is copied as plain bytes, without type operations.
 * The stored length also gives the size to release, so it must not change during the block's life.
 */
#include <zy/utils/userdata/userdata.h>
#include <zy/utils/string/base64.h>

#include "pools.h"

#include <cstring>

namespace {
	constexpr std::uint64_t header = offsetof(pod::Userdata, data);

	using zy::userdata::pools::orGlobal;

	std::uint8_t* bytes(pod::Userdata* block) { return reinterpret_cast<std::uint8_t*>(block) + header; }
	const std::uint8_t* bytes(const pod::Userdata* block) { return reinterpret_cast<const std::uint8_t*>(block) + header; }
}

// With a struct of 24 bytes, 10 bytes of content take 33. Create and destroy both use this sum, so
// the size released matches the size requested.
std::uint64_t zy::userdata::size(std::uint64_t length, std::uint64_t) { return length + sizeof(pod::Userdata) - 1; }

pod::Userdata* zy::userdata::create(std::uint64_t size, const void* source) {
	return zy::userdata::create(zy::userdata::pools::box(), size, source);
}

pod::Userdata* zy::userdata::create(pod::MemoryPool& pool, std::uint64_t size, const void* source) {
	if (size == 0) return nullptr;
	const std::uint64_t total = zy::userdata::size(size);
	void* memory = zy::memoryPool::alloc(orGlobal(pool), total, zy::memoryPool::alignmentFor<pod::Userdata>(zy::memoryPool::alignment));
	std::memset(memory, 0, total); // heap fallbacks are not zero-filled by the pool
	// The header is written after the zeroing, which would otherwise wipe it. Without a source the
	// content stays zero.
	auto* block = ::new (memory) pod::Userdata{size, zy::typeKey<void>(), {}};
	if (source) std::memcpy(bytes(block), source, size);
	return block;
}

bool zy::userdata::destroy(pod::Userdata* block) { return zy::userdata::destroy(zy::userdata::pools::box(), block); }

bool zy::userdata::destroy(pod::MemoryPool& pool, pod::Userdata* block) {
	if (!block) return false;
	return zy::memoryPool::release(orGlobal(pool), block, zy::userdata::size(block->len));
}

pod::Userdata* zy::userdata::copy(const pod::Userdata* block) { return zy::userdata::copy(zy::userdata::pools::box(), block); }

pod::Userdata* zy::userdata::copy(pod::MemoryPool& pool, const pod::Userdata* block) {
	if (!block || block->len == 0) return nullptr;
	pod::Userdata* copied = zy::userdata::create(pool, block->len, bytes(block));
	// Create marks every block as raw bytes, so the key has to be carried over separately.
	copied->type = block->type;
	return copied;
}

std::string zy::userdata::toBase64(const pod::Userdata* block) {
	if (!block) return {};
	return zy::base64::encode(bytes(block), block->len);
}

pod::Userdata* zy::userdata::fromBase64(const std::string& text) {
	auto decoded = zy::base64::decode(text);
	if (decoded.empty()) return nullptr;
	return zy::userdata::create(decoded.size(), decoded.data());
}

zy::Userdata::Userdata(std::uint64_t size, const void* source) {
	// A size without a source makes no block here, unlike create, which gives a zeroed one.
	if (size && source) userdata = zy::userdata::create(size, source);
}

// Takes over the given block without copying it; the destructor releases it unless autoDestruct is
// off.
zy::Userdata::Userdata(pod::Userdata* block) : userdata(block) {}

zy::Userdata::Userdata(Userdata&& other) noexcept : autoDestruct(other.autoDestruct), userdata(other.userdata) {
	// Leaves the other wrapper without a block, so that only one destructor releases it.
	other.userdata = nullptr;
}

zy::Userdata::Userdata(const Userdata& other) : autoDestruct(other.autoDestruct) {
	if (other.userdata && other.userdata->len) userdata = zy::userdata::create(other.userdata->len, bytes(other.userdata));
}

zy::Userdata::~Userdata() {
	if (autoDestruct && userdata) zy::userdata::destroy(userdata);
}

pod::Userdata* zy::Userdata::create(std::uint64_t size, const void* source) {
	// Returns null for a zero size, yet the block already held stays in place.
	if (size == 0) return nullptr;
	// The old block is released before the new one is filled, so source must not point into it.
	destroy();
	userdata = zy::userdata::create(size, source);
	return userdata;
}

pod::Userdata* zy::Userdata::move(Userdata& other) {
	if (&other == this) return userdata;
	destroy();
	userdata = other.userdata;
	other.userdata = nullptr;
	return userdata;
}

pod::Userdata* zy::Userdata::move(Userdata&& other) { return move(other); }

pod::Userdata* zy::Userdata::copy(const Userdata& other) {
	// An empty source changes nothing here; the copy assignment handles that case itself.
	if (&other == this || !other.userdata || other.userdata->len == 0) return userdata;
	pod::Userdata* copied = zy::userdata::create(other.userdata->len, bytes(other.userdata));
	destroy();
	userdata = copied;
	return userdata;
}

void zy::Userdata::destroy() {
	// The free function ignores null, so calling this on an empty wrapper is allowed.
	zy::userdata::destroy(userdata);
	userdata = nullptr;
}

pod::Userdata* zy::Userdata::data() {
	// Reset on every use, so whatever a caller wrote into it is not seen by the next.
	thread_local pod::Userdata empty;
	if (userdata) return userdata;
	empty = {};
	return &empty;
}

const pod::Userdata* zy::Userdata::data() const {
	static const pod::Userdata empty;
	return userdata ? userdata : &empty;
}

// Points at the content, past the header. An empty wrapper gives null here, while data() gives an
// empty block.
zy::Userdata::operator void*() { return userdata ? bytes(userdata) : nullptr; }
zy::Userdata::operator const void*() const { return userdata ? bytes(userdata) : nullptr; }

zy::Userdata& zy::Userdata::operator=(pod::Userdata* block) {
	// Assigning the block already held must not release it.
	if (block != userdata) destroy();
	userdata = block;
	return *this;
}

zy::Userdata& zy::Userdata::operator=(Userdata&& other) noexcept {
	move(other);
	return *this;
}

zy::Userdata& zy::Userdata::operator=(const Userdata& other) {
	if (&other == this) return *this;
	// Copy would keep the old content for an empty source, so assignment clears it here to make
	// both sides equal.
	if (!other.userdata || other.userdata->len == 0) destroy();
	else copy(other);
	return *this;
}
