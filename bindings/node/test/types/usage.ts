// Compiled (never run) against index.d.ts by types.test.js: typical uses must
// type-check, and each `@ts-expect-error` line must stay an error.
import {
  OrvaneBridge,
  OrvaneOutputBridge,
  type AnyChunkCallback,
  type ChunkCallbackArgs,
  type DeviceOption,
  type InputDevice,
  type OrvaneOptions,
  type OrvaneOutputOptions,
  type OutputDevice,
  type VersionInfo,
} from '../../../../index.js';

async function capture(): Promise<void> {
  const options: OrvaneOptions = {
    sampleRate: 16000,
    channels: 1,
    framesPerBuffer: 512,
    format: 'int16',
    device: 'microphone',
    vadMode: 'silero',
    modelPath: '/models/silero_vad_v5.onnx',
    ortLibraryPath: '/lib/libonnxruntime.so.1',
  };
  const mic = await OrvaneBridge.openAsync(options);
  mic.start((error, chunk) => {
    if (error) {
      console.error(error.message);
      return;
    }
    const first: number = chunk.readInt16LE(0);
    console.log(first, mic.vadProbability.toFixed(2));
  });
  const handler = (error: Error | null, chunk?: Buffer): void => console.log(error ?? chunk?.length);
  mic.start(handler);
  // Every callback shape JavaScript accepts: one parameter, none, a declared
  // handler that takes the chunk as a Buffer, rest parameters, an async one.
  mic.start((error) => console.log(error?.message));
  mic.start(() => {});
  function onChunk(error: Error | null, chunk: Buffer): number {
    return error ? 0 : chunk.length;
  }
  mic.start(onChunk);
  mic.start((...args: unknown[]) => console.log(args.length));
  mic.start(async (error, chunk) => console.log(await Promise.resolve(error ?? chunk)));
  const open: boolean = mic.isOpen;
  mic.stop();

  new OrvaneBridge();
  new OrvaneBridge(null);
  new OrvaneBridge({});
  new OrvaneBridge({ sampleRate: undefined, device: undefined });
  await OrvaneBridge.openAsync();
  await OrvaneBridge.openAsync(null);

  const devices: InputDevice[] = OrvaneBridge.devices();
  const { index, name, id, maxInputChannels, defaultSampleRate, isDefault } = devices[0]!;
  console.log(open, index, name, id, maxInputChannels, defaultSampleRate, isDefault);
}

async function playback(): Promise<void> {
  const options: OrvaneOutputOptions = { sampleRate: 48000, channels: 2, format: 'float32', device: { id: 'coreaudio:speaker' } };
  const speaker = new OrvaneOutputBridge(options);
  speaker.write(Buffer.alloc(8));
  await speaker.writeAsync(Buffer.from(new Float32Array([0.5, -0.5]).buffer));
  speaker.drain();
  await speaker.drainAsync();
  const playing: boolean = speaker.isPlaying;
  speaker.stop();

  const opened: OrvaneOutputBridge = await OrvaneOutputBridge.openAsync({ device: 0 });
  const devices: OutputDevice[] = OrvaneOutputBridge.devices();
  console.log(playing, opened.isPlaying, devices[0]?.maxOutputChannels);
}

const versions: VersionInfo[] = [OrvaneBridge.version(), OrvaneOutputBridge.version()];
const described: string = `${versions[0]!.orvane} on ${versions[0]!.audioBackend}`;
const deviceForms: DeviceOption[] = [null, 2, 2n, 'USB', '', { id: 'coreaudio:mic' }];
const inline: (...args: ChunkCallbackArgs) => void = (error, chunk) => console.log(error ?? chunk.length);
const declared: AnyChunkCallback = (error) => console.log(error);
console.log(described, deviceForms, capture, playback, inline, declared);

// What the module refuses must not type-check.
// @ts-expect-error null is no sample rate (only device accepts null)
new OrvaneBridge({ sampleRate: null });
// @ts-expect-error numeric strings are not converted
new OrvaneBridge({ sampleRate: '16000' });
// @ts-expect-error only "int16" and "float32"
new OrvaneBridge({ format: 'int24' });
// @ts-expect-error playback options have no framesPerBuffer
new OrvaneOutputBridge({ framesPerBuffer: 256 });
// @ts-expect-error playback options have no vadMode
new OrvaneOutputBridge({ vadMode: 'silero' });
// @ts-expect-error a device object is selected by id
new OrvaneOutputBridge({ device: { name: 'Speaker' } });
// @ts-expect-error device.id must be a string
new OrvaneOutputBridge({ device: { id: 3 } });
// @ts-expect-error a device is not a boolean
new OrvaneBridge({ device: true });
// @ts-expect-error write takes a Buffer
new OrvaneOutputBridge().write('samples');
// @ts-expect-error a capture has no write
new OrvaneBridge().write(Buffer.alloc(2));
// @ts-expect-error isOpen has no setter
new OrvaneBridge().isOpen = false;
// @ts-expect-error the chunk may be absent when an error is passed
new OrvaneBridge().start((error, chunk) => console.log(error, chunk.length));
// @ts-expect-error the error is an Error or null
new OrvaneBridge().start((error: string) => console.log(error));
// @ts-expect-error the chunk is a Buffer
new OrvaneBridge().start((error: Error | null, chunk: string) => console.log(error, chunk));
// @ts-expect-error the callback is a function
new OrvaneBridge().start('callback');
// @ts-expect-error output devices report maxOutputChannels
console.log(OrvaneOutputBridge.devices()[0]?.maxInputChannels);
