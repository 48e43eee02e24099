/** The text the page shows for a failure: an account error's message, else the error as text. */
export function errorText(error: unknown): string {
  if (error !== null && typeof error === 'object' && 'code' in error && 'message' in error) {
    return String((error as { message: unknown }).message);
  }
  if (error instanceof Error) return error.message;
  return String(error);
}
