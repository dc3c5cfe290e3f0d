#pragma once

#include <string>

#include <gtest/gtest.h>

#include <zy/ext/oal/audio.h>
#include <zy/ext/oal/oal.h>
#include <zy/ext/oal/settings.h>
#include <zy/utils/io/path.h>

#include "support/fuzz_seeds.h"
#include "support/ogg_tone.h"
#include "support/temporary_folder.h"

namespace test {
	// A data root in a temporary folder with generated sounds under audio/, and the audio
	// device open (the tests run on OpenAL Soft's null output).
	class AudioTest : public ::testing::Test {
	protected:
		void SetUp() override {
			zy::io::root = folder.path() + "/";
			std::filesystem::create_directories(folder.file("audio"));
			zy::audio::muted = false;
			ext::al::initialize();
			ASSERT_TRUE(ext::al::initialized()) << "run with ALSOFT_DRIVERS=null";
		}
		void TearDown() override {
			ext::al::destroy();
			zy::audio::muted = false;
			zy::audio::bufferSize = 16384;
			zy::audio::buffers = 4;
			zy::io::root = "./data/";
		}

		// Writes audio/<name> and returns the name the engine resolves it by.
		std::string sound(const std::string& name, const std::string& bytes) {
			folder.put("audio/" + name, bytes);
			// The sounds harness takes a selector byte: whole, and streamed with 4 buffers of 16 KiB.
			zy::test::fuzzSeed("sounds", std::string(1, '\x00') + bytes);
			zy::test::fuzzSeed("sounds", std::string(1, '\x55') + bytes);
			return "/" + name;
		}
		std::string tone(const std::string& name, int channels, double seconds, int rate = 22050) {
			return sound(name, test::oggTone(channels, rate, seconds));
		}
		std::string resolved(const std::string& name) const { return zy::io::resolveURI(name, ""); }

		zy::test::TemporaryFolder folder;
	};
}
