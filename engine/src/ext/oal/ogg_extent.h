#pragma once

#include <cstdint>

// Where the Ogg data of a file ends. libvorbisfile looks for a stream's last page from the end of
// the file backward, scanning everything from where it stands to the end again for every 64 KiB
// it steps back: bytes after the last page (a sound padded to gigabytes) cost it time that grows
// with their square. It is shown the file only up to the end found here.
namespace ext::ogg {
	// The offset just past the last whole, checksummed page of the file's first logical stream
	// (the one whose page comes first, as libvorbisfile takes it), read from the open descriptor
	// within its first `size` bytes; 0 when the file holds no such page. Time and reads grow with
	// the bytes after that page only once. `complete`, when given, tells whether that page is
	// marked as its stream's last: one that is not ends a file cut short.
	std::uint64_t dataEnd(int fd, std::uint64_t size, bool* complete = nullptr);
}
