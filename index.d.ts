/// <reference types="node" />

// Errors thrown or rejected by the module are Errors whose `code` is the name of
// their Node-API status ("InvalidArg", "GenericFailure", ...).

/**
 * Which device to open:
 * - a non-negative integer (number or BigInt): the device at that `index` of `devices()`;
 * - a string: a fragment of the device name, matched without regard to case; it must
 *   match exactly one device (the empty string matches every device);
 * - `{ id }`: the exact `id` that `devices()` reports; other members are ignored but
 *   must be plain JSON values;
 * - null or absent: the system default device.
 */
export type DeviceOption = number | bigint | string | { id: string } | null;

/** Options of `OrvaneBridge`. A field that is undefined counts as absent. */
export interface OrvaneOptions {
  /** Frames per second, 1000 to 384000. Default 16000; "silero" needs 8000 or 16000. */
  sampleRate?: number | undefined;
  /** Interleaved channels, 1 to 32. Default 1. */
  channels?: number | undefined;
  /** Frames per chunk and per device buffer, 64 to 65536. Default 1600. */
  framesPerBuffer?: number | undefined;
  /** Sample encoding of the chunks. Default "int16". */
  format?: 'int16' | 'float32' | undefined;
  /** Device to record from. Default: the system default input device. */
  device?: DeviceOption | undefined;
  /**
   * "silero" scores every chunk with the Silero model (see `vadProbability`);
   * "energy", the default, computes no score.
   */
  vadMode?: 'energy' | 'silero' | undefined;
  /** Path of the Silero ONNX model; required when vadMode is "silero". */
  modelPath?: string | undefined;
  /**
   * Path of the ONNX Runtime library (an existing file); default: `ORT_DYLIB_PATH`,
   * else the platform's library name. Only the first runtime loaded in a process counts.
   */
  ortLibraryPath?: string | undefined;
}

/** Options of `OrvaneOutputBridge`. A field that is undefined counts as absent. */
export interface OrvaneOutputOptions {
  /** Frames per second, 1000 to 384000. Default 16000. */
  sampleRate?: number | undefined;
  /** Interleaved channels, 1 to 32. Default 1. */
  channels?: number | undefined;
  /** Sample encoding of the written Buffers. Default "int16". */
  format?: 'int16' | 'float32' | undefined;
  /** Device to play on. Default: the system default output device. */
  device?: DeviceOption | undefined;
}

/** One entry of `OrvaneBridge.devices()`. */
export interface InputDevice {
  /** Position in the list, usable as the `device` option. */
  index: number;
  /** Device name, or "Unknown Device <index>" when it cannot be read. */
  name: string;
  /** "coreaudio:" followed by the device UID on the virtual audio system, "pulse:" followed by
   * the sink's or source's name on the sound server; empty when the UID cannot be read. */
  id: string;
  /** Channels of the device's current input format; 0 when it cannot be read. */
  maxInputChannels: number;
  /** Sample rate of that format in Hz; 0 when it cannot be read. */
  defaultSampleRate: number;
  /** Whether this is the system default input device. */
  isDefault: boolean;
}

/** One entry of `OrvaneOutputBridge.devices()`. */
export interface OutputDevice {
  /** Position in the list, usable as the `device` option. */
  index: number;
  /** Device name, or "Unknown Device <index>" when it cannot be read. */
  name: string;
  /** "coreaudio:" followed by the device UID on the virtual audio system, "pulse:" followed by
   * the sink's or source's name on the sound server; empty when the UID cannot be read. */
  id: string;
  /** Channels of the device's current output format; 0 when it cannot be read. */
  maxOutputChannels: number;
  /** Sample rate of that format in Hz; 0 when it cannot be read. */
  defaultSampleRate: number;
  /** Whether this is the system default output device. */
  isDefault: boolean;
}

/** What `version()` returns. */
export interface VersionInfo {
  /** The module's version, e.g. "4.3.0". */
  orvane: string;
  /** The audio layer's name, a blank and its major.minor version: "orvane-pulse 1.0" on the
   * sound server, "orvane-virtual-coreaudio 1.0" on the virtual audio system. */
  audioBackend: string;
}

/**
 * What `OrvaneBridge.start` passes its callback: with these, a callback written inline
 * finds `chunk` to be a Buffer once it has checked `error`.
 */
export type ChunkCallbackArgs = [error: null, chunk: Buffer] | [error: Error, chunk: undefined];

/**
 * A callback declared on its own, such as `(error: Error | null, chunk: Buffer) => void`,
 * `(error) => …` or `() => …`. Its parameters are compared both ways, as method
 * parameters are, so that every shape JavaScript accepts compiles.
 */
export type AnyChunkCallback = {
  callback(error: Error | null, chunk: Buffer): unknown;
}['callback'];

/** Records from a microphone in chunks of framesPerBuffer frames. */
export declare class OrvaneBridge {
  /**
   * Validates the options and resolves the device; with vadMode "silero" also loads
   * ONNX Runtime and the model, on the calling thread. Opens no stream.
   */
  constructor(options?: OrvaneOptions | null);

  /**
   * Starts capturing. `callback` gets `(null, chunk)` for every chunk: framesPerBuffer ×
   * channels interleaved little-endian samples in the chosen format; `(error)` alone
   * when a chunk's Buffer cannot be made. An exception it throws becomes an uncaught
   * exception. Throws while a capture is running.
   */
  start(callback: (...args: ChunkCallbackArgs) => void): void;
  /** Any other callback, e.g. one that takes only the error, or none. */
  start(callback: AnyChunkCallback): void;

  /**
   * Stops capturing and waits for the worker to end. Chunks already queued for the
   * callback may still arrive afterwards; a partial chunk is dropped.
   */
  stop(): void;

  /** True from `start()` until `stop()`, also after the device was lost. */
  get isOpen(): boolean;

  /**
   * Speech probability, 0 to 1, of the latest chunk the worker has scored (the highest
   * of the model windows that chunk completed; 0 before any). The worker scores ahead
   * of JavaScript: when callbacks fall behind, the value read in a callback can belong
   * to a later chunk than the one it was given. With vadMode "silero" every run
   * scores, the detector carrying on across `stop()` and `start()`.
   */
  get vadProbability(): number;

  /** The input devices. */
  static devices(): InputDevice[];

  /**
   * Like the constructor, with the slow part on a worker thread. Throws at once for
   * options of the wrong JavaScript type; rejects for invalid values.
   */
  static openAsync(options?: OrvaneOptions | null): Promise<OrvaneBridge>;

  /** The module's version and its audio layer. */
  static version(): VersionInfo;
}

/** Plays Buffers of interleaved samples through a speaker. */
export declare class OrvaneOutputBridge {
  /**
   * Validates the options and resolves the device, once: every stream of this speaker
   * opens on that device, so after the device is lost only a new speaker plays on
   * another. Opens no stream.
   */
  constructor(options?: OrvaneOutputOptions | null);

  /**
   * Queues the samples of `buffer` (bytes past the last whole sample are ignored),
   * opening the stream on the first write of a Buffer that is not empty, even one that
   * holds no whole sample. Blocks while 32 writes are queued, and goes behind earlier
   * `writeAsync` and `drainAsync` calls that are still unsettled. Throws "Speaker
   * stream is closed" once the stream has failed. The stream plays at `sampleRate`
   * even where the device does not list that rate (the output unit converts). After
   * `stop()`, a write opens a new stream, on the same device.
   */
  write(buffer: Buffer): void;

  /**
   * `write` without blocking: resolves once the samples are queued, in call order,
   * rejects with "Speaker stream is closed". Throws at once for an argument that is not a Buffer
   * or when the stream cannot be opened. A write that waits for room waits on a thread of
   * the speaker's own, which stays until `stop()` or collection. The promise does not keep
   * the speaker alive: keep a reference until it settles.
   */
  writeAsync(buffer: Buffer): Promise<void>;

  /**
   * Blocks until everything written before the call, by any call, has been handed to
   * the device; returns at once when no stream is open. Also returns, with no error,
   * when the stream can no longer play (stopped, failed, its device lost): `isPlaying`
   * is false then, and what was written has not all played.
   */
  drain(): void;

  /**
   * `drain` without blocking, on the speaker's own thread as a waiting `writeAsync` is.
   * Never rejects: it also resolves when the stream can no longer play, or the speaker
   * is collected (see `drain`). Writes made after it are not held back, so it may
   * resolve after they have.
   */
  drainAsync(): Promise<void>;

  /**
   * Closes the stream, drops the queued samples and ends the speaker's waiting thread.
   * The next write of a Buffer that is not empty opens a new stream.
   */
  stop(): void;

  /** True while a stream is open and has neither failed nor lost its device. */
  get isPlaying(): boolean;

  /** The output devices. */
  static devices(): OutputDevice[];

  /**
   * Like the constructor, with the device lookup on a worker thread. Throws at once
   * for options of the wrong JavaScript type; rejects for invalid values.
   */
  static openAsync(options?: OrvaneOutputOptions | null): Promise<OrvaneOutputBridge>;

  /** The module's version and its audio layer. */
  static version(): VersionInfo;
}
