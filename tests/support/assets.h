#pragma once

#include <string>

#include <zy/engine/asset/asset.h>
#include <zy/utils/image/image.h>
#include <zy/utils/io/path.h>
#include <zy/utils/thread/thread.h>

#include "temporary_folder.h"

namespace test {
	// Puts the data root at a folder while alive.
	struct DataRootAt {
		explicit DataRootAt(const std::string& path) { zy::io::root = path + "/"; }
		~DataRootAt() { zy::io::root = "./data/"; }
		DataRootAt(const DataRootAt&) = delete;
		DataRootAt& operator=(const DataRootAt&) = delete;
	};

	// Runs the queued asset jobs to the end as frames would: hands them to the loader threads,
	// waits for those, then lets the next drain deliver the results on this (the main) thread.
	inline void finishAssetJobs() {
		zy::asset::processQueue();
		// "Main" is this thread: waiting for it would wait for ever.
		for (auto* thread : zy::thread::threads)
			if (zy::thread::name(*thread) != zy::thread::mainThreadName) zy::thread::wait(*thread);
		zy::asset::processQueue();
	}

	// The bytes of a small real PNG, width x height, every byte of every pixel `value`.
	inline std::string pngBytes(unsigned width = 3, unsigned height = 2, unsigned char value = 200) {
		zy::test::TemporaryFolder folder;
		zy::Image image;
		const zy::Image::container_t pixels(std::size_t(width) * height * 4, value);
		image.loadFromBuffer(pixels, {width, height}, 8, 4);
		const std::string path = folder.file("image.png");
		if (!image.save(path)) return {};
		return zy::test::TemporaryFolder::get(path);
	}
}
