#pragma once

// Memory the chunks that went freed, given back to the system. A chunk's pipelines are compiled
// by the driver on the render workers, in their own malloc arenas; freed, their pages stay in
// those arenas, scattered between blocks still in use, and the chunks that come are compiled
// elsewhere. Without giving the pages back, a walk grows the process by most of a chunk for
// every chunk made, even while as many go.
namespace ext::region::freedMemory {
	// Once the process grew by `margin` bytes since the free pages were last given back, gives
	// them back again, on a loader: the walk through fragmented arenas takes long (hundreds of
	// milliseconds once the window was walked a while), and no frame waits for it. The margin
	// spaces the walks out: each one costs the frames some time, as its pages are taken back.
	// Nothing while a walk is waiting to run.
	void giveBack();
}
