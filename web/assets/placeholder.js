// Stands in for the pages until they exist: asks the back end for the
// configuration and shows the answer as it came.
const out = document.getElementById('config');
window.__drawlyne_bridge
  .invoke('get_config', {})
  .then((config) => {
    out.textContent = JSON.stringify(config, null, 2);
    document.body.dataset.loaded = 'config';
  })
  .catch((error) => {
    out.textContent = String(error);
    document.body.dataset.loaded = 'error';
  });
