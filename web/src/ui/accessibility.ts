export type AccessibilityRole =
  | 'alert'
  | 'alertdialog'
  | 'button'
  | 'checkbox'
  | 'dialog'
  | 'group'
  | 'header'
  | 'image'
  | 'img'
  | 'link'
  | 'list'
  | 'listitem'
  | 'none'
  | 'progressbar'
  | 'radio'
  | 'radiogroup'
  | 'region'
  | 'search'
  | 'status'
  | 'switch'
  | 'text'
  | 'toolbar';

export interface AccessibilityState {
  readonly disabled?: boolean;
  readonly selected?: boolean;
  readonly checked?: boolean | 'mixed';
  readonly busy?: boolean;
  readonly expanded?: boolean;
}

export interface AccessibilityValue {
  readonly min?: number;
  readonly max?: number;
  readonly now?: number;
  readonly text?: string;
}

/** The accessibility props the screens are described with. */
export interface AccessibilityProps {
  accessibilityLabel?: string;
  accessibilityHint?: string;
  accessibilityRole?: AccessibilityRole;
  accessibilityState?: AccessibilityState;
  accessibilityValue?: AccessibilityValue;
  accessibilityLiveRegion?: 'none' | 'polite' | 'assertive';
  /** Heading level when the role is "header" (2 unless given). */
  accessibilityLevel?: number;
  accessibilityViewIsModal?: boolean;
  accessibilityElementsHidden?: boolean;
  nativeID?: string;
  testID?: string;
}

export type AriaAttributes = Record<string, string | undefined>;

const ROLES: Partial<Record<AccessibilityRole, string | undefined>> = {
  header: 'heading',
  image: 'img',
  text: undefined,
};

const flag = (value: boolean | undefined) => (value === undefined ? undefined : String(value));

/** Maps the accessibility props to the ARIA attributes of a web element. */
export function ariaAttributes(props: AccessibilityProps): AriaAttributes {
  const out: AriaAttributes = {};
  const role = props.accessibilityRole;
  if (role !== undefined) {
    out.role = role in ROLES ? ROLES[role] : role;
    if (role === 'header') out['aria-level'] = String(props.accessibilityLevel ?? 2);
  }
  if (props.accessibilityLabel !== undefined) out['aria-label'] = props.accessibilityLabel;
  if (props.accessibilityHint !== undefined) out['aria-description'] = props.accessibilityHint;
  const state = props.accessibilityState;
  if (state) {
    if (state.disabled) out['aria-disabled'] = 'true';
    out['aria-selected'] = flag(state.selected);
    out['aria-checked'] = state.checked === 'mixed' ? 'mixed' : flag(state.checked);
    if (state.busy) out['aria-busy'] = 'true';
    out['aria-expanded'] = flag(state.expanded);
  }
  const value = props.accessibilityValue;
  if (value) {
    if (value.min !== undefined) out['aria-valuemin'] = String(value.min);
    if (value.max !== undefined) out['aria-valuemax'] = String(value.max);
    if (value.now !== undefined) out['aria-valuenow'] = String(value.now);
    if (value.text !== undefined) out['aria-valuetext'] = value.text;
  }
  if (props.accessibilityLiveRegion !== undefined) {
    out['aria-live'] = props.accessibilityLiveRegion === 'none' ? 'off' : props.accessibilityLiveRegion;
  }
  if (props.accessibilityViewIsModal) out['aria-modal'] = 'true';
  if (props.accessibilityElementsHidden) out['aria-hidden'] = 'true';
  if (props.nativeID !== undefined) out.id = props.nativeID;
  if (props.testID !== undefined) out['data-testid'] = props.testID;
  for (const key of Object.keys(out)) if (out[key] === undefined) delete out[key];
  return out;
}

const OWN_KEYS: readonly (keyof AccessibilityProps)[] = [
  'accessibilityLabel',
  'accessibilityHint',
  'accessibilityRole',
  'accessibilityState',
  'accessibilityValue',
  'accessibilityLiveRegion',
  'accessibilityLevel',
  'accessibilityViewIsModal',
  'accessibilityElementsHidden',
  'nativeID',
  'testID',
];

/** Splits the accessibility props from the rest, so the rest can be passed to an element. */
export function splitAccessibility<P extends AccessibilityProps>(
  props: P,
): [AccessibilityProps, Omit<P, keyof AccessibilityProps>] {
  const a: Record<string, unknown> = {};
  const rest = { ...props } as unknown as Record<string, unknown>;
  for (const key of OWN_KEYS) {
    if (key in rest) {
      a[key] = rest[key];
      delete rest[key];
    }
  }
  return [a as AccessibilityProps, rest as Omit<P, keyof AccessibilityProps>];
}
