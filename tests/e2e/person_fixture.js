// Lays out the probe page for the person helper's test: a reachable item "看得见", an item
// "剪掉" of a menu that hangs below the window's bottom edge, one covered by another layer
// ("盖住"), a menu below the window and a dialog inside it. Answers true.
document.body.innerHTML = `
  <div style="height: 30px; overflow: auto">
    <button style="display: block; height: 28px">看得见</button>
    <div style="height: 200px"></div>
  </div>
  <button style="position: fixed; left: 300px; top: ${innerHeight + 2}px">剪掉</button>
  <button style="position: fixed; left: 300px; top: 20px">盖住</button>
  <div style="position: fixed; left: 290px; top: 10px; width: 100px; height: 50px; background: white"></div>
  <div id="low" role="menu" style="position: fixed; left: 10px; top: ${innerHeight - 4}px; width: 160px; height: 170px"></div>
  <div id="high" role="dialog" style="position: fixed; left: 10px; top: 100px; width: 160px; height: 170px"></div>
  <p id="out"></p>`;
document.querySelector('button').addEventListener('click', () => {
  document.getElementById('out').textContent = 'pressed';
});
return true;
