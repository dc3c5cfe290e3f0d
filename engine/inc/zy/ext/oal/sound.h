#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include <zy/ext/oal/buffer.h>
#include <zy/ext/oal/source.h>
#include <zy/utils/time/timer.h>

struct OggVorbis_File;

namespace zy::audio {
	// One open sound: its file, decoder, OpenAL objects, description, play clock and settings.
	// Lives in the global memory pool from ext::al::create to ext::al::close(record*).
	struct Metadata {
		std::string filename;
		std::string extension;

		struct Decoder {
			// The file a streamed sound is read through and its decoder state; both owned.
			std::ifstream* file = nullptr;
			OggVorbis_File* handle = nullptr;
			// Byte offset of the next read through the stream callbacks.
			std::uint64_t position = 0;
			std::int32_t bitstream = 0;
		} decoder;

		struct OpenAL {
			ext::al::Source source;
			ext::al::Buffer buffer;
			// A sound decoded whole plays the buffer every record of its file shares; this holds it.
			std::shared_ptr<const void> whole;
		} al;

		struct Info {
			std::uint8_t channels = 0;
			std::uint8_t bitDepth = 0;
			std::int32_t frequency = 0;
			std::uint64_t size = 0;
			std::int32_t format = 0;
			float duration = 0;
		} info;

		// The play clock: runs from creation; the handle pauses and resumes it.
		zy::Timer<long long> timer;
		float elapsed = 0;

		struct Settings {
			bool streamed = true;
			bool loop = false;
			std::uint8_t buffers = 4;
			// Streaming began by filling every buffer: the queue is refilled from the decoder as it
			// plays, rather than holding the whole sound.
			bool filled = false;
		} settings;
	};
}

namespace ext::al {
	// A new record with its source (pitch 1, gain 1, not looping) and buffer names; nothing decoded.
	zy::audio::Metadata* create(const std::string& filename, bool streamed, std::uint8_t buffers);
	// Decoded whole into one buffer / streamed through a queue of buffers; never null: a file
	// that cannot be read still gives a record (with a source and no sound) and a logged reason.
	zy::audio::Metadata* load(const std::string& filename);
	zy::audio::Metadata* stream(const std::string& filename);
	zy::audio::Metadata* open(const std::string& filename, bool streamed);
	zy::audio::Metadata* open(const std::string& filename);
	// Refills a streamed sound's finished buffers (and restarts it while data remains or it loops).
	void update(zy::audio::Metadata& record);
	// A stream whose source ran dry before its update while its file has more to play: the
	// next update refills and restarts it.
	bool starved(const zy::audio::Metadata& record);
	// Releases source, buffers and decoder; the record keeps its name, description and settings.
	void close(zy::audio::Metadata& record);
	// The same, then the record itself returns to the pool. Null does nothing.
	void close(zy::audio::Metadata* record);
}
