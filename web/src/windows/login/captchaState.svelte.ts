// What each form keeps of its CAPTCHA widget: the token of one submission, the widget's error,
// the counter that asks the widget to reset, and the one that sets the widget up afresh.
export class CaptchaState {
  token = $state<string | null>(null);
  error = $state<string | null>(null);
  resetNonce = $state(0);
  attempt = $state(0);

  onToken = (token: string) => {
    this.token = token;
    this.error = null;
  };
  onExpired = () => {
    this.token = null;
  };
  onError = (message: string) => {
    this.token = null;
    this.error = message;
  };
  // The error line's retry: a new widget, which loads the provider's script again if it failed.
  retry = () => {
    this.token = null;
    this.error = null;
    this.attempt += 1;
  };
  // After a refused submission: the token was spent.
  spend() {
    this.token = null;
    this.resetNonce += 1;
  }
}
