// What each form keeps of its CAPTCHA widget: the token of one submission, the widget's error,
// and the counter that asks the widget to reset.
export class CaptchaState {
  token = $state<string | null>(null);
  error = $state<string | null>(null);
  resetNonce = $state(0);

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
  // After a refused submission: the token was spent.
  spend() {
    this.token = null;
    this.resetNonce += 1;
  }
}
