import { Input, type InputProps } from '../../theme/Input';

export type PasswordFieldProps = Omit<InputProps, 'secureTextEntry' | 'autoFocus' | 'autoCapitalize' | 'autoCorrect'>;

/** The setup and unlock screens' secret field: masked, focused on arrival, never altered by the keyboard. */
export function PasswordField(props: PasswordFieldProps) {
  return <Input {...props} secureTextEntry autoFocus autoCapitalize="none" autoCorrect={false} />;
}
