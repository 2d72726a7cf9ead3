// The reaction bars under the replies in order: for each, whether 点赞 and 不喜欢 are pressed;
// null while fewer than the given number of replies show their bar.
const [count] = arguments;
const view = document.querySelector("[data-testid=main-view]");
if (!view) return null;
const likes = [...view.querySelectorAll("button[aria-label='点赞']")];
if (likes.length < count) return null;
return likes.map((like) => {
  const dislike = like.parentElement.querySelector("button[aria-label='不喜欢']");
  return [like.getAttribute("aria-pressed") === "true", dislike.getAttribute("aria-pressed") === "true"];
});
