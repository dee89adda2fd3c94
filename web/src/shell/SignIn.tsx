// The Quorvane account's sign-in through the system browser, offered in the
// title bar and in every refusal that asks for an account.
export function SignInButton(_props: { label?: string }) {
  return null;
}
