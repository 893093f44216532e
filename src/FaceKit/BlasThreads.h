#pragma once

namespace pelvaro {

// OpenBLAS, which the recognition multiplies with (and dlib and OpenCV through
// it), starts a worker thread for every core but one as soon as it loads, before
// `main`, and a worker without work spins on its core for 2^28 processor cycles,
// about 0.1 s, before it sleeps: right after loading, so at every start, and
// after every product. This ends the workers that spin since the library loaded
// and lets the ones the next product starts spin for 2^18 cycles (about 0.1 ms,
// which still spans the gaps between the products of one recognition pass). A
// spin the user set in OPENBLAS_THREAD_TIMEOUT is kept. Call first thing in
// `main`: it changes the environment for a moment. Without OpenBLAS's thread
// server (another build of the library) it does nothing.
void quietenBlasThreads();

}  // namespace pelvaro
