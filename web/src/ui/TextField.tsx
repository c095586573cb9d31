import type { Ref } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { ariaAttributes, splitAccessibility, type AccessibilityProps } from './accessibility';
import { flattenStyle, type StyleProp } from './style';

export interface TextFieldProps extends AccessibilityProps {
  value?: string;
  onChangeText?: (text: string) => void;
  /** Enter, except while an input method is composing. */
  onSubmitEditing?: () => void;
  placeholder?: string;
  placeholderTextColor?: string;
  secureTextEntry?: boolean;
  autoFocus?: boolean;
  autoCapitalize?: 'none' | 'sentences' | 'words' | 'characters';
  autoCorrect?: boolean;
  spellCheck?: boolean;
  /** Off by default for masked fields, so the browser neither offers nor keeps what is typed. */
  autoComplete?: string;
  editable?: boolean;
  maxLength?: number;
  onFocus?: () => void;
  onBlur?: () => void;
  onKeyDown?: (e: KeyboardEvent) => void;
  style?: StyleProp;
  inputRef?: Ref<HTMLInputElement>;
}

/** A one-line text field. */
export function TextField(props: TextFieldProps) {
  const [a11y, own] = splitAccessibility(props);
  const field = useRef<HTMLInputElement | null>(null);
  // The autofocus attribute only acts while the document loads; a field shown later takes focus here.
  useEffect(() => {
    if (own.autoFocus) field.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- focus is taken once, when the field is shown
  }, []);
  const autoCorrect = own.autoCorrect ?? true;
  const style = flattenStyle(own.style);
  if (own.placeholderTextColor) style['--ch-placeholder'] = own.placeholderTextColor;
  return (
    <input
      ref={(element: HTMLInputElement | null) => {
        field.current = element;
        const given = own.inputRef;
        if (typeof given === 'function') given(element);
        else if (given) given.current = element;
      }}
      class="ch-text-field"
      type={own.secureTextEntry ? 'password' : 'text'}
      {...ariaAttributes(a11y)}
      value={own.value ?? ''}
      placeholder={own.placeholder}
      autoFocus={own.autoFocus}
      autocapitalize={own.autoCapitalize === 'none' ? 'off' : own.autoCapitalize}
      autocorrect={autoCorrect ? 'on' : 'off'}
      spellcheck={own.spellCheck ?? autoCorrect}
      autocomplete={own.autoComplete ?? (own.secureTextEntry ? 'off' : undefined)}
      readOnly={own.editable === false}
      maxLength={own.maxLength}
      style={style}
      onInput={(e) => own.onChangeText?.(e.currentTarget.value)}
      onKeyDown={(e) => {
        own.onKeyDown?.(e);
        if (e.key === 'Enter' && !e.isComposing && !e.defaultPrevented) own.onSubmitEditing?.();
      }}
      onFocus={own.onFocus}
      onBlur={own.onBlur}
    />
  );
}
