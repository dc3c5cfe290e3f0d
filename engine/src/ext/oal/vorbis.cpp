#include <zy/ext/oal/vorbis.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <AL/al.h>
#include <vorbis/vorbisfile.h>

#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/zlib/zlib.h>
#include <zy/utils/io/file.h>
#include <zy/utils/io/log.h>
#include <zy/utils/io/said.h>

#include "ogg_extent.h"
#include "whole_sounds.h"

// What libvorbis builds from a file's setup header, weighed before it builds it. A codebook
// declares its entries in a few bits (a run of equal code lengths covers four million entries in
// twelve bytes), and libvorbis fills a table of each codebook's entries and builds its decode
// tables from them: a file of three kilobytes could make it take a gigabyte. The setup header's
// codebooks are walked as the Vorbis I specification lays them out, and their cost counted.
namespace {
	// Bits of a packet, least significant first; reads past its end are noticed, not made.
	class BitReader {
	public:
		BitReader(const std::uint8_t* data, std::size_t size) : data(data), size(size) {}
		std::uint64_t read(unsigned count) {
			std::uint64_t value = 0;
			for (unsigned i = 0; i < count; ++i, ++at) {
				if (at / 8 >= size) {
					ended = true;
					return 0;
				}
				value |= std::uint64_t(data[at / 8] >> (at % 8) & 1) << i;
			}
			return value;
		}
		void skip(std::uint64_t count) {
			const std::uint64_t left = std::uint64_t(size) * 8 - at;
			if (count > left) ended = true;
			at += std::min(count, left);
		}
		bool ended = false;

	private:
		const std::uint8_t* data;
		std::size_t size;
		std::uint64_t at = 0;
	};

	unsigned bitsOf(std::uint64_t value) {
		unsigned bits = 0;
		for (; value; value >>= 1) ++bits;
		return bits;
	}

	// Whether r^dimensions is at most entries.
	bool within(std::uint64_t r, std::uint64_t dimensions, std::uint64_t entries) {
		std::uint64_t power = 1;
		for (std::uint64_t d = 0; d < dimensions; ++d)
			if (__builtin_mul_overflow(power, r, &power) || power > entries) return false;
		return true;
	}

	// The largest r with r^dimensions at most entries (a lookup of type 1 holds r values).
	std::uint64_t latticeValues(std::uint64_t entries, std::uint64_t dimensions) {
		if (dimensions == 0) return 0;
		auto r = static_cast<std::uint64_t>(std::pow(static_cast<double>(entries), 1.0 / static_cast<double>(dimensions)));
		while (r > 0 && !within(r, dimensions, entries)) --r;
		while (within(r + 1, dimensions, entries)) ++r;
		return r;
	}

	// Bytes libvorbis keeps for the codebooks of a setup packet: for each entry its code length,
	// its code, its index and its values, and each value of its lookup table; as far as the packet
	// holds codebooks (what follows them costs what it holds).
	std::uint64_t codebookBytes(const std::uint8_t* packet, std::size_t size) {
		if (size < 7 || packet[0] != 5 || std::memcmp(packet + 1, "vorbis", 6) != 0) return 0;
		BitReader bits(packet + 7, size - 7);
		const std::uint64_t books = bits.read(8) + 1;
		std::uint64_t total = 0;
		for (std::uint64_t b = 0; b < books && !bits.ended; ++b) {
			if (bits.read(24) != 0x564342) break;
			const std::uint64_t dimensions = bits.read(16), entries = bits.read(24);
			if (bits.ended) break;
			total += entries * (10 + 4 * dimensions);
			if (bits.read(1)) {
				bits.read(5);
				for (std::uint64_t entry = 0; entry < entries && !bits.ended;) {
					const std::uint64_t run = bits.read(bitsOf(entries - entry));
					if (run == 0 || run > entries - entry) break;
					entry += run;
				}
			} else {
				const bool sparse = bits.read(1) != 0;
				for (std::uint64_t entry = 0; entry < entries && !bits.ended; ++entry)
					if (!sparse || bits.read(1)) bits.read(5);
			}
			const std::uint64_t lookup = bits.read(4);
			if (lookup == 1 || lookup == 2) {
				bits.read(32);
				bits.read(32);
				const std::uint64_t valueBits = bits.read(4) + 1;
				bits.read(1);
				const std::uint64_t values = lookup == 1 ? latticeValues(entries, dimensions) : entries * dimensions;
				total += values * 4;
				bits.skip(values * valueBits);
			} else if (lookup != 0) {
				break;
			}
		}
		return total;
	}

	// Reads `length` bytes of the file at `offset`; fewer where the file ends.
	using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t length)>;

	// The third packet of the first logical stream, as far as the file holds it. The pages are
	// walked header by header and the first two packets skipped unread: a comment header may be
	// large (cover art), and the setup header behind it is weighed wherever it lies.
	std::string setupPacket(const ReadAt& readAt) {
		std::string setup;
		std::size_t packet = 0;
		std::uint64_t at = 0;
		std::uint32_t serial = 0;
		bool first = true;
		while (packet < 3) {
			const std::string header = readAt(at, 27);
			if (header.size() < 27 || header.compare(0, 4, "OggS") != 0) break;
			std::uint32_t pageSerial;
			std::memcpy(&pageSerial, header.data() + 14, 4);
			const std::size_t segments = static_cast<std::uint8_t>(header[26]);
			const std::string lacing = readAt(at + 27, segments);
			if (lacing.size() < segments) break;
			if (first) serial = pageSerial;
			first = false;
			std::uint64_t body = at + 27 + segments;
			for (std::size_t s = 0; s < segments && packet < 3; ++s) {
				const std::size_t length = static_cast<std::uint8_t>(lacing[s]);
				if (pageSerial == serial && packet == 2) setup += readAt(body, length);
				body += length;
				if (pageSerial == serial && length < 255) ++packet;
			}
			at = body;
		}
		return setup;
	}

	// What a sound's codebooks may take: forty times what those of the reference encoder take at
	// any quality, rate and channel count (under 400 KiB).
	constexpr std::uint64_t codebookBound = 16ull << 20;

	// Whether the codebooks the setup header declares stay within their bound; an ERROR naming
	// the file when not.
	bool codebooksFit(const ReadAt& readAt, const std::string& filename) {
		const std::string setup = setupPacket(readAt);
		const std::uint64_t bytes = codebookBytes(reinterpret_cast<const std::uint8_t*>(setup.data()), setup.size());
		if (bytes <= codebookBound) return true;
		ZY_LOG_ERROR("Vorbis: {} declares codebooks that would take {} bytes, more than the {} a sound's may; it is not played", filename, bytes,
			codebookBound);
		return false;
	}
}

namespace {
	using Record = zy::audio::Metadata;

	Record& recordOf(void* data) { return *static_cast<Record*>(data); }

	// A damaged file still plays as far as it decodes; it is said once, however often it is
	// played (a footstep's every step), until it changes size.
	zy::io::SaidOnce damaged;

	void sayDamaged(const Record& record, const char* what) {
		if (!damaged.first(record.filename + '\0' + std::to_string(record.info.size))) return;
		ZY_LOG_WARNING("Vorbis: {} is damaged ({}); it plays as far as it decodes", record.filename, what);
	}

	// Decoded PCM: 16-bit signed little-endian words.
	long decode(Record& record, OggVorbis_File* decoder, char* target, std::uint64_t bytes) {
		return ov_read(decoder, target, static_cast<int>(bytes), 0, 2, 1, &record.decoder.bitstream);
	}

	// Channels, rate, duration and OpenAL format of an open decoder; false when the channel
	// count has no OpenAL format.
	bool describe(Record& record, OggVorbis_File* decoder) {
		const vorbis_info* info = ov_info(decoder, -1);
		const int channels = info ? info->channels : 0;
		const long rate = info ? info->rate : 0;
		record.info.bitDepth = 16;
		// A count past a byte must not wrap into 1 or 2.
		record.info.channels = channels == 1 || channels == 2 ? static_cast<std::uint8_t>(channels) : 0;
		if (rate < zy::audio::lowestRate || rate > zy::audio::highestRate) {
			ZY_LOG_ERROR("Vorbis: {} has a sample rate of {} Hz, outside {} to {} Hz; it is not played", record.filename, rate, zy::audio::lowestRate, zy::audio::highestRate);
			return false;
		}
		record.info.frequency = static_cast<std::int32_t>(rate);
		record.info.duration = static_cast<float>(ov_time_total(decoder, -1));
		switch (record.info.channels) {
			case 1: record.info.format = AL_FORMAT_MONO16; return true;
			case 2: record.info.format = AL_FORMAT_STEREO16; return true;
			default:
				ZY_LOG_ERROR("Vorbis: unrecognized OGG format: {} channels, {} bps", channels, record.info.bitDepth);
				return false;
		}
	}

	void logRewindFailure(int code, const std::string& filename) {
		switch (code) {
			case OV_ENOSEEK: ZY_LOG_ERROR("Vorbis: OV_ENOSEEK found in buffer loop: {}", filename); break;
			case OV_EINVAL: ZY_LOG_ERROR("Vorbis: OV_EINVAL found in buffer loop: {}", filename); break;
			case OV_EREAD: ZY_LOG_ERROR("Vorbis: OV_EREAD found in buffer loop: {}", filename); break;
			case OV_EFAULT: ZY_LOG_ERROR("Vorbis: OV_EFAULT found in buffer loop: {}", filename); break;
			case OV_EOF: ZY_LOG_ERROR("Vorbis: OV_EOF found in buffer loop: {}", filename); break;
			case OV_EBADLINK: ZY_LOG_ERROR("Vorbis: OV_EBADLINK found in buffer loop: {}", filename); break;
			default: ZY_LOG_ERROR("Vorbis: Unknown error in ov_raw_seek: {}", filename); break;
		}
	}

	enum class FillEnd { full, endOfFile, decodeError, rewindFailed };

	// Decodes up to `capacity` bytes into `scratch`, rewinding a looping sound at the end of
	// its file. A rewind that is followed by nothing decodable ends the fill: a file without
	// samples would otherwise be rewound for ever. `where` names the buffer in messages.
	FillEnd fill(Record& record, std::vector<char>& scratch, std::uint64_t& read, const std::string& where) {
		const std::uint64_t capacity = scratch.size();
		bool rewoundWithoutSamples = false;
		while (read < capacity) {
			const long result = decode(record, record.decoder.handle, scratch.data() + read, capacity - read);
			// Decoding goes on past a gap in the data: what follows it still plays.
			if (result == OV_HOLE) {
				sayDamaged(record, "a gap in its data");
				continue;
			}
			if (result == OV_EBADLINK) {
				ZY_LOG_ERROR("Vorbis: OV_EBADLINK found in buffer read: {}", where);
				return FillEnd::decodeError;
			}
			if (result == OV_EINVAL) {
				ZY_LOG_ERROR("Vorbis: OV_EINVAL found in buffer read: {}", where);
				return FillEnd::decodeError;
			}
			if (result < 0) return FillEnd::decodeError;
			if (result == 0) {
				if (!record.settings.loop) return FillEnd::endOfFile;
				if (rewoundWithoutSamples) {
					ZY_LOG_ERROR("Vorbis: no samples to loop: {}", record.filename);
					return FillEnd::endOfFile;
				}
				const int rewind = ov_raw_seek(record.decoder.handle, 0);
				if (rewind != 0) {
					logRewindFailure(rewind, record.filename);
					return FillEnd::rewindFailed;
				}
				rewoundWithoutSamples = true;
				continue;
			}
			rewoundWithoutSamples = false;
			read += static_cast<std::uint64_t>(result);
		}
		return FillEnd::full;
	}

	// An integer property of the record's source; 0 when the query fails.
	ALint sourceInt(const Record& record, ALenum property, const char* call) {
		ALint value = 0;
		alGetSourcei(record.al.source.getIndex(), property, &value);
		const int error = ext::al::detail::pendingError();
		if (error != 0) {
			ZY_LOG_ERROR("AL error: {}: {}", ext::al::getError(error), call);
			return 0;
		}
		return value;
	}

	ALint queuedBuffers(const Record& record) {
		return sourceInt(record, AL_BUFFERS_QUEUED, "alGetSourcei(metadata.al.source.getIndex(), AL_BUFFERS_QUEUED, &queued)");
	}

	// Whether the decoder can give samples not yet queued: libvorbisfile reads the file ahead,
	// so the file's read position says nothing about it.
	bool decoderHasMore(const Record& record) {
		OggVorbis_File* decoder = record.decoder.handle;
		if (!decoder || !record.info.format) return false;
		const ogg_int64_t total = ov_pcm_total(decoder, -1);
		if (total <= 0) return false;
		return record.settings.loop || ov_pcm_tell(decoder) < total;
	}

	// Opens the stream on what the file layer opened and checked (a regular file, inside the data
	// root), through the descriptor's own entry: the name may lead elsewhere, a FIFO or a link out
	// of the data root, by the time it is opened again.
	void openThroughFileLayer(std::ifstream& file, int fd) {
		file.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
		::close(fd);
	}

	void openThroughFileLayer(std::ifstream& file, const std::string& filename) {
		const int fd = zy::io::openForReading(filename);
		if (fd >= 0) openThroughFileLayer(file, fd);
	}

	// The most bytes a sound's file may take. One decoded whole holds its samples, which take
	// more bytes than the file that compresses them: a larger file would pass the cap on them. A
	// stream holds a few buffers, however long it is, and its file is bounded as any other.
	pod::ReadBound fileBound(bool streamed) {
		if (streamed) return {ext::zlib::maxSize.load(std::memory_order_relaxed), "a streamed sound file may take (engine.limits \"decompressed size\")"};
		return {zy::audio::maxDecodedBytes.load(std::memory_order_relaxed), "a sound decoded whole may take (engine.limits \"decoded sound\")"};
	}

	// The record's file as the walk of its setup header reads it: up to the end of its Ogg data.
	ReadAt readerOf(Record& record) {
		return [&record](std::uint64_t offset, std::size_t length) {
			if (offset >= record.info.size) return std::string();
			std::ifstream& file = *record.decoder.file;
			std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(length, record.info.size - offset)), '\0');
			file.clear();
			file.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
			file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
			bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
			file.clear();
			return bytes;
		};
	}

	// Opens the record's file for the stream callbacks, within its bound; libvorbisfile is shown
	// the file up to the end of its Ogg data only. False after an ERROR line.
	bool openFile(Record& record) {
		std::uint64_t size = 0;
		const int fd = zy::io::openWithin(record.filename, fileBound(record.settings.streamed), size);
		if (fd < 0) return false;
		bool complete = false;
		record.info.size = ext::ogg::dataEnd(fd, size, &complete);
		if (record.info.size > 0 && !complete) sayDamaged(record, "it ends before its stream does: the file was cut short");
		record.decoder.position = 0;
		if (!record.decoder.file) record.decoder.file = new std::ifstream();
		openThroughFileLayer(*record.decoder.file, fd);
		if (!record.decoder.file->is_open()) {
			ZY_LOG_ERROR("Vorbis: failed to open file stream: {}", record.filename);
			return false;
		}
		if (codebooksFit(readerOf(record), record.filename)) return true;
		record.decoder.file->close();
		return false;
	}

	// The engine's callbacks, which read the record's file within the end found for it.
	ov_callbacks fileCallbacks() {
		return {
			ext::vorbis::callbacks::read,
			[](void* data, ogg_int64_t offset, int whence) { return ext::vorbis::callbacks::seek(data, offset, whence); },
			ext::vorbis::callbacks::close,
			ext::vorbis::callbacks::tell,
		};
	}

	void closeFile(Record& record) {
		if (!record.decoder.file) return;
		if (record.decoder.file->is_open()) record.decoder.file->close();
		delete record.decoder.file;
		record.decoder.file = nullptr;
	}
}

std::size_t ext::vorbis::callbacks::read(void* target, std::size_t size, std::size_t count, void* data) {
	Record& record = recordOf(data);
	std::uint64_t n = static_cast<std::uint64_t>(static_cast<std::uint32_t>(size * count));
	if (record.decoder.position >= record.info.size) return 0;
	if (record.decoder.position + n > record.info.size) n = record.info.size - record.decoder.position;

	if (!record.decoder.file) record.decoder.file = new std::ifstream();
	std::ifstream& file = *record.decoder.file;
	if (!file.is_open()) openThroughFileLayer(file, record.filename);
	if (!file.is_open()) {
		ZY_LOG_ERROR("Could not open file: {}", record.filename);
		return 0;
	}
	file.clear();
	file.seekg(static_cast<std::streamoff>(record.decoder.position));
	file.read(static_cast<char*>(target), static_cast<std::streamsize>(n));
	if (file.fail()) {
		if (!file.eof()) {
			ZY_LOG_ERROR("File stream has fail bit set: {}", record.filename);
			file.clear();
			return 0;
		}
		file.clear();
	}
	// Only what really arrived counts (a file that shrank since it was opened reads short).
	n = static_cast<std::uint64_t>(file.gcount());
	record.decoder.position += n;
	return static_cast<std::size_t>(n);
}

int ext::vorbis::callbacks::seek(void* data, std::int64_t offset, int whence) {
	Record& record = recordOf(data);
	std::uint64_t position;
	switch (whence) {
		case SEEK_SET: position = static_cast<std::uint64_t>(offset); break;
		case SEEK_CUR: position = record.decoder.position + static_cast<std::uint64_t>(offset); break;
		case SEEK_END: position = record.info.size + static_cast<std::uint64_t>(offset); break;
		default: return -1;
	}
	// Past the end, or before the start (which wraps to a huge unsigned value).
	if (position > record.info.size) {
		record.decoder.position = record.info.size;
		return -1;
	}
	record.decoder.position = position;
	return 0;
}

long ext::vorbis::callbacks::tell(void* data) { return static_cast<long>(recordOf(data).decoder.position); }

int ext::vorbis::callbacks::close(void* data) {
	closeFile(recordOf(data));
	return 0;
}

void ext::vorbis::open(zy::audio::Metadata& record) {
	if (record.settings.streamed) stream(record);
	else load(record);
}

namespace {
	// The record plays the samples another record of the file decoded: its own buffer name goes.
	void playShared(Record& record, const ext::al::wholeSounds::Found& found) {
		record.al.buffer.destroy();
		record.al.whole = found.holder;
		record.info = found.info;
		record.al.source.set(AL_BUFFER, static_cast<int>(found.buffer));
	}

	// The bytes a sound decoded whole holds, taken from the decoded assets' budget: as many as the
	// header says it decodes to, within its own bound (all of the bound when it says nothing).
	bool chargeSamples(const Record& record, std::uint64_t bytes, zy::decoded::Charge& charge) {
		const std::string refusal = zy::decoded::take(charge, bytes);
		if (refusal.empty()) return true;
		ZY_LOG_ERROR("Vorbis: {} is not played: {}", record.filename, refusal);
		return false;
	}
}

void ext::vorbis::load(zy::audio::Metadata& record) {
	if (record.settings.streamed) return stream(record);

	const std::string shareKey = ext::al::wholeSounds::keyOf(record.filename);
	if (const auto found = ext::al::wholeSounds::find(shareKey)) return playShared(record, *found);

	// Read through the same callbacks as a stream, and closed with the decoder.
	if (!openFile(record)) {
		closeFile(record);
		return;
	}
	OggVorbis_File decoder{};
	if (ov_open_callbacks(&record, &decoder, nullptr, 0, fileCallbacks()) < 0) {
		ZY_LOG_ERROR("Vorbis: failed to open {}. Not Ogg.", record.filename);
		closeFile(record);
		return;
	}
	if (!describe(record, &decoder)) {
		ov_clear(&decoder);
		return;
	}

	std::vector<char> scratch(zy::audio::bufferSize);
	zy::stl::vector<char> samples;
	// The whole sound is held at once, and OpenAL takes its length as an int.
	const std::uint64_t limit = std::min<std::uint64_t>(zy::audio::maxDecodedBytes.load(std::memory_order_relaxed), INT_MAX);
	// The header's length spares the array its regrowth; a header claiming more than the sound
	// may hold only gets the limit, and decoding stops there.
	const ogg_int64_t frames = ov_pcm_total(&decoder, -1);
	const std::uint64_t declared = frames > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(frames) * record.info.channels * 2, limit) : limit;
	zy::decoded::Charge charge;
	if (!chargeSamples(record, declared, charge)) {
		ov_clear(&decoder);
		return;
	}
	if (frames > 0) samples.reserve(static_cast<std::size_t>(declared));
	while (!scratch.empty()) {
		const long result = decode(record, &decoder, scratch.data(), scratch.size());
		// Decoding goes on past a gap in the data: what follows it still plays.
		if (result == OV_HOLE) {
			sayDamaged(record, "a gap in its data");
			continue;
		}
		// A failed read was said by the read.
		if (result < 0 && result != OV_EREAD)
			ZY_LOG_ERROR("Vorbis: {} cannot be decoded past {} bytes of sound ({}); it plays as far as that", record.filename, samples.size(),
				result == OV_EBADLINK ? "a broken link in its stream" : "a stream it cannot read");
		if (result <= 0) break;
		if (samples.size() + static_cast<std::uint64_t>(result) > limit) {
			ZY_LOG_ERROR("Vorbis: {} decodes to more than {} bytes, the engine.limits \"decoded sound\" cap; it is not played (a sound that long is streamed)",
				record.filename, limit);
			ov_clear(&decoder);
			return;
		}
		samples.insert(samples.end(), scratch.data(), scratch.data() + result);
	}
	ov_clear(&decoder);
	// What it decoded to, when the header said otherwise.
	if (samples.size() != charge.bytes() && !chargeSamples(record, samples.size(), charge)) return;
	record.al.buffer.buffer(record.info.format, samples.data(), static_cast<int>(samples.size()), record.info.frequency, 0);
	// The buffer becomes every later record's of the file, while any plays it.
	const std::uint32_t buffer = record.al.buffer.getIndex(0);
	record.al.buffer.m_indices.clear();
	record.al.whole = ext::al::wholeSounds::publish(shareKey, buffer, record.info, std::move(charge));
	record.al.source.set(AL_BUFFER, static_cast<int>(buffer));
}

void ext::vorbis::stream(zy::audio::Metadata& record) {
	if (!record.settings.streamed) return load(record);

	if (!record.decoder.handle) record.decoder.handle = new OggVorbis_File{};
	if (!openFile(record)) return;
	const ov_callbacks functions = fileCallbacks();
	if (ov_open_callbacks(&record, record.decoder.handle, nullptr, 0, functions) < 0) {
		ZY_LOG_ERROR("Vorbis: failed call to ov_open_callbacks: {}", record.filename);
		// libvorbisfile leaves the data source to us after a failed open.
		delete record.decoder.handle;
		record.decoder.handle = nullptr;
		return;
	}
	if (!describe(record, record.decoder.handle)) return;

	std::vector<char> scratch(zy::audio::bufferSize);
	std::size_t queued = 0;
	while (queued < record.settings.buffers && queued < record.al.buffer.size()) {
		std::uint64_t read = 0;
		const FillEnd end = fill(record, scratch, read, std::to_string(queued) + " " + record.filename);
		if (read == 0) {
			ZY_LOG_WARNING("Vorbis: consumed file stream before buffers are filled: {} {}", queued, record.filename);
			break;
		}
		alBufferData(record.al.buffer.getIndex(queued), record.info.format, scratch.data(), static_cast<ALsizei>(read), record.info.frequency);
		ZY_AL_CHECK("alBufferData(metadata.al.buffer.getIndex(queuedBuffers), metadata.info.format, buffer, read, metadata.info.frequency )");
		++queued;
		if (end == FillEnd::rewindFailed) break;
	}
	if (queued > 0) {
		alSourceQueueBuffers(record.al.source.getIndex(), static_cast<ALsizei>(queued), &record.al.buffer.getIndex());
		ZY_AL_CHECK("alSourceQueueBuffers(metadata.al.source.getIndex(), queuedBuffers, &metadata.al.buffer.getIndex())");
	}
	if (queued == record.settings.buffers && queued > 0) {
		record.settings.filled = true;
		record.al.source.set(AL_LOOPING, 0);
	}
}

void ext::vorbis::update(zy::audio::Metadata& record) {
	if (!record.settings.streamed || !record.al.source.getIndex()) return;
	// A filled stream loops through its decoder. The source looping its queue would replay
	// what it played before and report none of it processed, so a frame longer than the queue
	// would hold the stream at its start.
	if (record.settings.filled) record.al.source.set(AL_LOOPING, 0);

	const ALint state = sourceInt(record, AL_SOURCE_STATE, "alGetSourcei(metadata.al.source.getIndex(), AL_SOURCE_STATE, &state)");
	const bool running = state == AL_PLAYING;
	// Stopped with nothing left: a finished sound keeps its queue as it is.
	const bool unplayed = state == AL_INITIAL && queuedBuffers(record) > 0;
	if (!running && !unplayed && !decoderHasMore(record)) return;

	// A queue that holds the whole sound is played as it stands.
	if (record.settings.filled && record.decoder.handle && record.info.format) {
		// However long the frame, every finished buffer is refilled; a source that ran dry has
		// finished them all.
		const ALint processed = sourceInt(record, AL_BUFFERS_PROCESSED, "alGetSourcei(metadata.al.source.getIndex(), AL_BUFFERS_PROCESSED, &processed)");
		std::vector<char> scratch(processed > 0 ? zy::audio::bufferSize : 0);
		for (ALint pass = 0; pass < processed; ++pass) {
			std::fill(scratch.begin(), scratch.end(), 0);
			ALuint index = 0;
			alSourceUnqueueBuffers(record.al.source.getIndex(), 1, &index);
			const int error = ext::al::detail::pendingError();
			if (error != 0) {
				// No buffer name to refill: leave the rest for the next tick.
				ZY_LOG_ERROR("AL error: {}: {}", ext::al::getError(error), "alSourceUnqueueBuffers(metadata.al.source.getIndex(), 1, &index)");
				break;
			}
			std::uint64_t read = 0;
			if (fill(record, scratch, read, record.filename) == FillEnd::rewindFailed) return;
			if (read > 0) {
				alBufferData(index, record.info.format, scratch.data(), static_cast<ALsizei>(read), record.info.frequency);
				ZY_AL_CHECK("alBufferData(index, metadata.info.format, &buffer[0], read, metadata.info.frequency)");
				alSourceQueueBuffers(record.al.source.getIndex(), 1, &index);
				ZY_AL_CHECK("alSourceQueueBuffers(metadata.al.source.getIndex(), 1, &index)");
			}
			if (record.settings.loop && read < zy::audio::bufferSize) ZY_LOG_ERROR("Vorbis: missing data: {}", record.filename);
		}
	}
	// Started after the refill: playing a drained queue first would replay its old buffers.
	if (!running && queuedBuffers(record) > 0) record.al.source.play();
}

bool ext::vorbis::starved(const zy::audio::Metadata& record) {
	if (!record.al.source.getIndex() || !record.settings.streamed || !record.settings.filled || !decoderHasMore(record)) return false;
	ALint state = 0;
	alGetSourcei(record.al.source.getIndex(), AL_SOURCE_STATE, &state);
	return ext::al::detail::pendingError() == 0 && state == AL_STOPPED;
}

void ext::vorbis::close(zy::audio::Metadata& record) {
	if (record.decoder.handle) {
		ov_clear(record.decoder.handle);
		delete record.decoder.handle;
	}
	closeFile(record);
	record.decoder.file = nullptr;
	record.decoder.handle = nullptr;
}
