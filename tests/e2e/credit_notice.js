// The credit-upgrade notice. arguments[0]:
//   'acknowledge': presses its enabled "我已知晓"; answers true, or null while there is none.
//   'gone':        true once the notice is closed, else null.
const notice = document.querySelector('[role=dialog][aria-label=积分体系升级公告]');
if (arguments[0] === 'gone') return notice ? null : true;
const button = notice && Array.from(notice.querySelectorAll('button')).find((b) => !b.disabled && b.textContent.trim() === '我已知晓');
if (!button) return null;
button.click();
return true;
