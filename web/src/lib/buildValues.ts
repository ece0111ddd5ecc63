// Deployment values fixed at build time (see build-values.ts at the project root).
export const buildValues: Readonly<Record<string, string>> = __VELKARUNE_BUILD_VALUES__;

// Replaces each "{name}" in a template by the build value of that name; unknown
// names stay as written so a missing value is visible rather than silently empty.
export function fillBuildValues(template: string, values: Readonly<Record<string, string>> = buildValues): string {
  return template.replace(/\{([a-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? values[name] : whole,
  );
}
