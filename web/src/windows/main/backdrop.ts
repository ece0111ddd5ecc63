// Whether the window's backdrop shows its picture. The frosted bands over the backdrop blur only
// what lies under them, and over the bare gradient a blur of a few pixels changes no pixel: until
// the picture is there they are drawn without the filter, which is costly to draw.
import { writable } from 'svelte/store';

export const backdropPicture = writable(false);

// Runs `run` once the window has drawn `frames` more frames; the returned function cancels it.
export function afterFrames(frames: number, run: () => void): () => void {
  let id = 0;
  const step = (left: number) => {
    id = requestAnimationFrame(() => (left > 1 ? step(left - 1) : run()));
  };
  step(frames);
  return () => cancelAnimationFrame(id);
}
