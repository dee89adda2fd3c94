// Records from outside the page (the server's and the desktop's answers,
// stored documents, files) read through one schema checker, valibot. Two
// kinds of reading: lenient, where a member of the wrong type takes its
// default (the record is still shown), and strict, where the first issue's
// own message is the refusal the user reads.
import * as v from 'valibot';

/** A text member; anything else reads as `otherwise`. */
export const text = (otherwise = '') => v.fallback(v.string(), otherwise);

/** A finite number member; anything else reads as `otherwise`. */
export const finite = (otherwise: number) => v.fallback(v.pipe(v.number(), v.finite()), otherwise);

/** A finite number member, or undefined for anything else. */
export const maybeFinite = v.fallback(v.optional(v.pipe(v.number(), v.finite())), undefined);

/** A true-or-false member; anything else reads as `otherwise`. */
export const flag = (otherwise: boolean) => v.fallback(v.boolean(), otherwise);

/** One of the named texts; anything else reads as `otherwise`. */
export const oneOf = <const T extends string>(options: readonly T[], otherwise: NoInfer<T>) => v.fallback(v.picklist(options), otherwise);

const isPlain = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** A plain object, not a list. */
export const plainObject = v.custom<Record<string, unknown>>((value) => isPlain(value));

/** A member as text: a missing one (undefined or null) is "", anything else its String form. */
export const asText = v.fallback(
  v.pipe(
    v.unknown(),
    v.transform((value) => String(value ?? '')),
  ),
  '',
);

/** A member taken as it is; a missing one is left out. */
export const anything = v.optional(v.unknown());

/** A text member, or undefined for anything else. */
export const maybeText = v.fallback(v.optional(v.string()), undefined);

/** A plain object member as it is; anything else reads as {}. */
export const anyObject = v.fallback(
  v.pipe(
    v.unknown(),
    v.check(isPlain),
    v.transform((value) => value as Record<string, unknown>),
  ),
  () => ({}),
);

/** A list member's plain objects, each read by `schema`; its other items, and anything but a list, are left out. */
export function objectsOf<S extends v.GenericSchema>(schema: S) {
  return v.pipe(
    listOf(v.unknown()),
    v.filterItems((item: unknown) => isPlain(item)),
    v.mapItems((item: unknown) => v.parse(schema, item) as v.InferOutput<S>),
  );
}

/** A plain object member read by `entries`; anything else reads as that schema's reading of {}. */
export function member<const E extends v.ObjectEntries>(entries: E) {
  const schema = v.object(entries);
  return v.fallback(v.pipe(plainObject, schema), () => v.parse(schema, {}));
}

/** A list member of lenient items; anything but a list reads as empty. */
export const listOf = <S extends v.GenericSchema>(item: S) => v.fallback(v.array(item), () => []);

/** A map of texts to lenient values; anything but an object reads as empty. */
export function mapOf<S extends v.GenericSchema>(value: S) {
  const schema = v.record(v.string(), value);
  return v.fallback(schema, () => ({}) as v.InferOutput<typeof schema>);
}

/** `value` read by a lenient schema (its fallbacks keep it from failing). */
export function readRecord<S extends v.GenericSchema>(schema: S, value: unknown): v.InferOutput<S> {
  return v.parse(schema, value);
}

/** The first refusal a strict schema gives `value`, in its own words, or null when it takes it. */
export function refusalOf(schema: v.GenericSchema, value: unknown): string | null {
  const read = v.safeParse(schema, value, { abortEarly: true });
  return read.success ? null : read.issues[0].message;
}
