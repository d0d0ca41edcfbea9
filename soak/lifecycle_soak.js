'use strict';
// 1000 construct/start/stop cycles (every tenth with Silero), each waiting
// for its first chunk, then 400 captures dropped while they capture and
// left to the collector (the first 200 warm the caches). Threads,
// descriptors and resident memory are taken after the warm-ups and at the
// end; then the process must end on its own (soak/run.js times that).
//   node --expose-gc soak/lifecycle_soak.js <folder>
const support = require('./support');

const { MiB, collect, descriptorCount, figure, report, root, scenarioIn, settledRss, sileroOptions, threadCount, waitFor } = support;

const CYCLES = 1000;
const DROPPED = 200;
const DROPPED_WARM_UP = 200;
const WARM_UP = 50;
const SILERO_EVERY = 10;
const MEMORY_BOUND_MIB = 5;

async function main() {
  process.env.ORVANE_VIRTUAL_AUDIO = scenarioIn(process.argv[2], 'lifecycle.json');
  const { OrvaneBridge } = require(root);
  const silero = sileroOptions();

  // A start callback and a promise of its first chunk. It is made apart
  // from any capture: a callback whose closure could reach its capture would
  // keep a running capture reachable, and it could never be collected.
  const firstChunkWaiter = () => {
    let arrived;
    const promise = new Promise((resolve) => (arrived = resolve));
    return { promise, callback: () => arrived() };
  };
  const started = (capture) => {
    const waiter = firstChunkWaiter();
    capture.start(waiter.callback);
    return waiter.promise;
  };
  const optionsOf = (n) => (n % SILERO_EVERY === 0 ? silero : {});

  let baseline = null;
  let failures = 0;
  for (let cycle = 0; cycle < CYCLES; cycle++) {
    if (cycle === WARM_UP) {
      await collect();
      baseline = { threads: threadCount(), descriptors: descriptorCount(), rss: await settledRss() };
    }
    try {
      const capture = new OrvaneBridge(optionsOf(cycle));
      await started(capture);
      capture.stop();
      if (capture.isOpen) failures++;
    } catch {
      failures++;
    }
    // A detector's native memory is not counted by the collector, which
    // would let dropped instances pile up between its own collections.
    if (cycle % 20 === 19) await collect(1);
  }
  const afterCycles = { threads: threadCount(), descriptors: descriptorCount(), rss: await settledRss() };

  // Dropped while capturing: nothing stops them but collection. Up to about
  // 20 run at once, 80 threads whose ends fill the allocator's and the
  // thread library's caches (about 40 to 60 MiB over the first hundred, a
  // few MiB over the second); the figure is taken over the 200 after those.
  let warm = null;
  for (let i = 0; i < DROPPED_WARM_UP + DROPPED; i++) {
    if (i === DROPPED_WARM_UP) warm = await settledRss();
    await started(new OrvaneBridge(optionsOf(i)));
    if (i % 20 === 19) await collect(1);
  }
  await collect();
  // A collected capture's worker ends on its own thread, shortly after.
  const settled = await waitFor(() => threadCount() <= baseline.threads, 10000);
  const end = { threads: threadCount(), descriptors: descriptorCount(), rss: await settledRss() };

  const mib = (from, to) => (to - from) / MiB;
  const cyclesGrowth = mib(baseline.rss, afterCycles.rss);
  const droppedGrowth = mib(warm, end.rss);
  report([
    figure('cycles that failed or stayed open', failures, `of ${CYCLES}`, '= 0', failures === 0),
    figure('thread growth after the cycles', afterCycles.threads - baseline.threads, 'threads', '<= 0', afterCycles.threads <= baseline.threads),
    figure('descriptor growth after the cycles', afterCycles.descriptors - baseline.descriptors, 'fds', '<= 0', afterCycles.descriptors <= baseline.descriptors),
    figure(`thread growth after ${DROPPED_WARM_UP + DROPPED} dropped captures were collected`, end.threads - baseline.threads, 'threads', '<= 0', settled),
    figure('descriptor growth at the end', end.descriptors - baseline.descriptors, 'fds', '<= 0', end.descriptors <= baseline.descriptors),
    figure(`resident memory growth over cycles ${WARM_UP}..${CYCLES}`, cyclesGrowth, 'MiB', `<= ${MEMORY_BOUND_MIB} MiB`, cyclesGrowth <= MEMORY_BOUND_MIB),
    figure(`resident memory growth over ${DROPPED} dropped, after ${DROPPED_WARM_UP} more`, droppedGrowth, 'MiB', `<= ${MEMORY_BOUND_MIB} MiB`, droppedGrowth <= MEMORY_BOUND_MIB),
    figure('resident memory growth, warm-up to end (caches included)', mib(baseline.rss, end.rss), 'MiB', '-', null),
  ]);
  // No exit call: the process has to end by itself.
}

main();
