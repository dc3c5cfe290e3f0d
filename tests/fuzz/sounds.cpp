// Sounds: an Ogg Vorbis file from the data root, decoded whole into one buffer or streamed
// through a queue of buffers (refilled by a few updates), looping or not, with stream buffers
// from 1 byte up, on OpenAL's null output. Decoding stops at the decoded-sound cap.
//
// Input: one selector byte, then the file's bytes. Bit 0 streams the sound, bit 1 loops it;
// bits 2 to 4 pick the stream buffer size (1, 2, 7, 64, 4096, 16384, 65536 or 1 MiB bytes) and
// bits 5 and 6 the number of stream buffers (1, 2, 4 or 8).
// Seed tests: AudioDecoding|AudioHandle
// Max length: 262144
#include "support/fuzz.h"

#include <cstdlib>

#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>
#include <zy/ext/oal/sound.h>
#include <zy/ext/oal/vorbis.h>
#include <zy/utils/io/console.h>
#include <zy/utils/io/path.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
	// No sound card here: OpenAL's null output plays in real time and sounds nowhere.
	::setenv("ALSOFT_DRIVERS", "null", 0);
	zy::io::root = zy::fuzz::dataRoot();
	zy::fuzz::put("audio/.keep", "");
	// Small enough that the largest sound a run may decode stays quick.
	zy::audio::maxDecodedBytes = 4u << 20;
	ext::al::initialize();
	if (!ext::al::initialized()) std::abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
	if (size == 0) return 0;
	const std::uint8_t selector = data[0];
	constexpr std::uint64_t sizes[] = {1, 2, 7, 64, 4096, 16384, 65536, 1u << 20};
	constexpr std::uint8_t counts[] = {1, 2, 4, 8};
	zy::audio::bufferSize = sizes[(selector >> 2) & 7];
	const bool streamed = (selector & 1) != 0;
	zy::fuzz::put("audio/fuzz.ogg", zy::fuzz::text(data + 1, size - 1));

	zy::fuzz::watchOpens(true);
	zy::audio::Metadata* record = ext::al::create("/fuzz.ogg", streamed, streamed ? counts[(selector >> 5) & 3] : 1);
	record->settings.loop = (selector & 2) != 0;
	ext::vorbis::open(*record);
	for (int i = 0; i < 3; ++i) ext::al::update(*record);
	ext::al::close(record);
	zy::fuzz::watchOpens(false);
	zy::console::clear();
	return 0;
}
