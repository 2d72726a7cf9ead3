// The home page's prompt capsules as a person sees them, once all five show: each capsule's
// label and what is drawn before it (a drawn icon with its size, or a picture, or a plain box).
const group = document.querySelector('[role=group][aria-label=专家快捷提示词]');
if (!group) return null;
const capsules = [...group.querySelectorAll('button')];
if (capsules.length < 5) return null;
return capsules.map((button) => {
  const first = button.firstElementChild;
  const svg = first && (first.tagName.toLowerCase() === 'svg' ? first : first.querySelector('svg'));
  const drawn = svg ? [...svg.querySelectorAll('path, line, rect, circle, polyline')].filter((shape) => {
    const style = getComputedStyle(shape);
    return style.stroke !== 'none' || style.fill !== 'none';
  }).length : 0;
  const r = (svg || first || button).getBoundingClientRect();
  return {
    label: button.textContent.trim(),
    kind: svg ? 'drawing' : first ? first.tagName.toLowerCase() : 'none',
    shapes: drawn,
    width: r.width,
    height: r.height,
    colour: svg ? getComputedStyle(svg).color : '',
  };
});
