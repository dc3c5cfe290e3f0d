/*
 * Encodes a sine tone in memory with libvorbis and returns the bytes of the Ogg file. Samples
 * enter the analysis state in chunks, come out as blocks, turn into packets in the bitrate step,
 * and leave the Ogg stream as pages, which append adds to the string. The header packets have to
 * go in before any audio.
 */
#include "support/ogg_tone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <vorbis/vorbisenc.h>

namespace {
	void append(std::string& out, const ogg_page& page) {
		out.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
		out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
	}
}

std::string test::oggTone(int channels, int rate, double seconds, double frequency) {
	std::string out;
	vorbis_info info;
	vorbis_info_init(&info);
	// Channels or a rate the encoder refuses end here with an empty string.
	if (vorbis_encode_init_vbr(&info, channels, rate, 0.3f) != 0) {
		vorbis_info_clear(&info);
		return out;
	}
	vorbis_comment comment;
	vorbis_comment_init(&comment);
	vorbis_dsp_state dsp;
	vorbis_analysis_init(&dsp, &info);
	vorbis_block block;
	vorbis_block_init(&dsp, &block);
	ogg_stream_state stream;
	ogg_stream_init(&stream, 1);

	ogg_packet header, commentHeader, codeHeader;
	vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
	ogg_stream_packetin(&stream, &header);
	ogg_stream_packetin(&stream, &commentHeader);
	ogg_stream_packetin(&stream, &codeHeader);
	// Flushing forces the headers out at once, so that the audio begins on a fresh page, as Vorbis
	// in Ogg requires.
	ogg_page page;
	while (ogg_stream_flush(&stream, &page)) append(out, page);

	const long total = static_cast<long>(seconds * rate);
	long written = 0;
	bool ended = false;
	while (!ended) {
		// Two seconds at 44100 Hz are 88200 samples per channel: 86 chunks of 1024, one of 136,
		// then 0.
		const long chunk = std::min<long>(1024, total - written);
		if (chunk > 0) {
			float** buffers = vorbis_analysis_buffer(&dsp, static_cast<int>(chunk));
			for (long i = 0; i < chunk; ++i) {
				const float sample = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * frequency * static_cast<double>(written + i) / rate));
				for (int c = 0; c < channels; ++c) buffers[c][i] = sample;
			}
			vorbis_analysis_wrote(&dsp, static_cast<int>(chunk));
			written += chunk;
		} else {
			// Zero samples tell the encoder that the input is over; without this no page would
			// carry the end mark that stops the loop.
			vorbis_analysis_wrote(&dsp, 0);
		}
		while (vorbis_analysis_blockout(&dsp, &block) == 1) {
			vorbis_analysis(&block, nullptr);
			vorbis_bitrate_addblock(&block);
			ogg_packet packet;
			while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
				ogg_stream_packetin(&stream, &packet);
				while (ogg_stream_pageout(&stream, &page)) {
					append(out, page);
					if (ogg_page_eos(&page)) ended = true;
				}
			}
		}
	}
	ogg_stream_clear(&stream);
	vorbis_block_clear(&block);
	vorbis_dsp_clear(&dsp);
	vorbis_comment_clear(&comment);
	vorbis_info_clear(&info);
	return out;
}
