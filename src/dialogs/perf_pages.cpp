// The performance panel's two built-in pages, self-contained (no network, no
// framework).  Both post "RequestStatus" to the "interOp" handler once a second and
// take the client's answers through window.host2vue.
#include "dialogs/perf_panel.h"

// The full page: a graph for every counter over the chosen period (the last 60
// seconds, minutes, hours or days), alerts for counters near their maximum, the
// experience level and the bandwidth target.  The compact view shows the newest
// values only.  Typing "tuner" or "gears" toggles the advanced mode (the pixel
// counters, a taller compact view, the page's own context menu); "trace" toggles the
// log console.
extern const char perf_html[] = R"PAGE(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Performance</title>
<style>
body{margin:0;font:13px sans-serif;background:#1d232b;color:#dde3ea}
header{display:flex;gap:8px;align-items:center;padding:6px 10px;background:#28313c}
header button{background:#38434f;color:#dde3ea;border:1px solid #4b5866;border-radius:3px;padding:3px 9px}
header button.on{background:#3d7bd9;border-color:#3d7bd9}
#controls{display:flex;gap:14px;align-items:center;padding:6px 10px;background:#232b35}
#alerts{padding:0 10px;color:#ffb35c;min-height:18px}
#charts{display:grid;grid-template-columns:repeat(auto-fill,minmax(290px,1fr));gap:8px;padding:8px 10px}
.chart{background:#232b35;border:1px solid #34404d;border-radius:4px;padding:4px 6px}
.chart .t{display:flex;justify-content:space-between;font-size:12px}
.chart .v{color:#7fd18b}
canvas{width:100%;height:90px}
body.compact #controls,body.compact #periods{display:none}
body.compact #charts{grid-template-columns:1fr 1fr}
body.compact canvas{height:40px}
#console{display:none;white-space:pre-wrap;font:11px monospace;background:#000;color:#9f9;max-height:140px;overflow:auto;margin:0 10px}
body.console #console{display:block}
#menu{display:none;position:fixed;background:#28313c;border:1px solid #4b5866}
#menu div{padding:4px 12px;cursor:default}
#menu div:hover{background:#3d7bd9}
</style></head>
<body>
<header><span id="periods">
<button data-p="second" class="on">Second</button><button data-p="minute">Minute</button>
<button data-p="hour">Hour</button><button data-p="day">Day</button></span>
<span id="clock" style="margin-left:auto"></span></header>
<div id="controls">
<label>Experience <select id="experience">
<option value="1">1 - best frame rate</option><option value="2">2</option><option value="3" selected>3</option>
<option value="4">4</option><option value="5">5 - best quality</option></select></label>
<label>Bandwidth target <input id="bandwidth" type="number" min="0" step="0.5" value="0" style="width:70px"> Mbit/s</label>
<button id="applyBw">Set</button>
</div>
<div id="alerts"></div>
<div id="charts"></div>
<div id="console"></div>
<div id="menu"><div data-p="second">Last 60 seconds</div><div data-p="minute">Last 60 minutes</div>
<div data-p="hour">Last 60 hours</div><div data-p="day">Last 60 days</div></div>
<script>
(function(){
'use strict';
var period='second', compact=false, advanced=false, lang='', last=null, typed='';
var wide={de:1,fr:1,ru:1,es:1,it:1,pl:1};
function post(m){
  if(window.vue2host){window.vue2host(m);return;}
  try{window.webkit.messageHandlers.interOp.postMessage(m);}catch(e){}
}
function log(t){var c=document.getElementById('console');c.textContent+=t+'\n';c.scrollTop=c.scrollHeight;}
window.log2vue=log;
function askSize(){
  if(compact) post('setWindowSize,380,'+(advanced?330:250));
  else post('setWindowSize,'+(wide[lang.slice(0,2)]?1010:930)+',910');
}
function label(k,o){return o&&o.name?o.name:k;}
function shown(k){return advanced||!/pixel/i.test(k);}
function fmt(v){
  if(v===null||v===undefined||isNaN(v))return '-';
  var a=Math.abs(v);
  if(a>=1e9)return (v/1e9).toFixed(2)+'G';
  if(a>=1e6)return (v/1e6).toFixed(2)+'M';
  if(a>=1e3)return (v/1e3).toFixed(1)+'k';
  return (Math.round(v*100)/100).toString();
}
function newest(a){for(var i=a.length-1;i>=0;i--)if(a[i]!==null)return a[i];return null;}
function draw(cv,data,max){
  var w=cv.width=cv.clientWidth||280,h=cv.height=cv.clientHeight||90,g=cv.getContext('2d');
  g.fillStyle='#1a2027';g.fillRect(0,0,w,h);
  var top=0;data.forEach(function(v){if(v!==null&&v>top)top=v;});
  if(max!==undefined&&max>top)top=max;if(!(top>0))top=1;
  g.strokeStyle='#34404d';g.beginPath();
  for(var y=1;y<4;y++){g.moveTo(0,h*y/4);g.lineTo(w,h*y/4);}g.stroke();
  g.strokeStyle='#3d9be9';g.lineWidth=1.5;g.beginPath();
  var pen=false;
  for(var i=0;i<data.length;i++){
    var v=data[i];if(v===null){pen=false;continue;}
    var x=i*(w-1)/(data.length-1),yy=h-1-(v/top)*(h-4);
    if(pen)g.lineTo(x,yy);else g.moveTo(x,yy);pen=true;
  }
  g.stroke();
  g.fillStyle='rgba(61,155,233,0.18)';
  for(var j=0;j<data.length;j++){
    if(data[j]===null)continue;
    var bx=j*(w-1)/(data.length-1),by=h-1-(data[j]/top)*(h-4);g.fillRect(bx-1,by,2,h-by);
  }
}
function render(){
  if(!last)return;
  var box=document.getElementById('charts'),alerts=[];
  var keys=Object.keys(last).filter(shown);
  if(box.dataset.keys!==keys.join('|')){
    box.innerHTML='';box.dataset.keys=keys.join('|');
    keys.forEach(function(k){
      var d=document.createElement('div');d.className='chart';
      d.innerHTML='<div class="t"><span class="n"></span><span class="v"></span></div><canvas></canvas>';
      d.querySelector('.n').textContent=label(k,last[k]);box.appendChild(d);
    });
  }
  var cells=box.children;
  keys.forEach(function(k,i){
    var o=last[k],data=(compact?o.second:o[period])||[];
    var v=newest(o.second||[]);
    cells[i].querySelector('.v').textContent=fmt(v)+(o.max!==undefined?' / '+fmt(o.max):'');
    draw(cells[i].querySelector('canvas'),data,o.max);
    if(o.max!==undefined&&v!==null&&o.max>0&&v>=0.9*o.max)alerts.push(label(k,o)+' near its maximum');
  });
  document.getElementById('alerts').textContent=alerts.join(' \u2022 ');
  document.getElementById('clock').textContent=new Date().toLocaleTimeString();
}
window.host2vue=function(func,json){
  if(func==='updateStatus'){last=json;render();}
  else if(func==='updateSettings'){
    if(json&&typeof json.lang==='string'&&json.lang!==lang){lang=json.lang;askSize();}
  }else if(func==='updateMode'){
    compact=json&&json.mode==='compact';document.body.classList.toggle('compact',compact);askSize();render();
  }else log('unknown call '+func);
};
function choose(p){
  period=p;
  document.querySelectorAll('#periods button').forEach(function(b){b.classList.toggle('on',b.dataset.p===p);});
  render();
}
document.querySelectorAll('#periods button').forEach(function(b){b.onclick=function(){choose(b.dataset.p);};});
document.getElementById('experience').onchange=function(e){post('setExperience,'+e.target.value);};
document.getElementById('applyBw').onclick=function(){
  var v=Math.max(0,Math.round(parseFloat(document.getElementById('bandwidth').value||'0')*2)/2);
  document.getElementById('bandwidth').value=v;post('setBandwidth,'+v);
};
var menu=document.getElementById('menu');
document.addEventListener('contextmenu',function(e){
  if(!advanced)return;e.preventDefault();
  menu.style.left=e.clientX+'px';menu.style.top=e.clientY+'px';menu.style.display='block';
});
document.addEventListener('click',function(){menu.style.display='none';});
menu.querySelectorAll('div').forEach(function(d){d.onclick=function(){choose(d.dataset.p);};});
document.addEventListener('keydown',function(e){
  if(e.target.tagName==='INPUT'||e.key.length!==1)return;
  typed=(typed+e.key.toLowerCase()).slice(-5);
  if(typed==='tuner'||typed==='gears'){advanced=!advanced;typed='';askSize();render();log('advanced '+advanced);}
  else if(typed==='trace'){document.body.classList.toggle('console');typed='';}
});
window.addEventListener('resize',render);
askSize();
post('RequestStatus');
setInterval(function(){post('RequestStatus');},1000);
})();
</script></body></html>
)PAGE";

// The diagnostic page: the last second of a fixed set of counters.
extern const char debug_html[] = R"PAGE(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Performance (diagnostic)</title>
<style>body{font:13px monospace;margin:10px}td{padding:2px 10px}td.v{text-align:right}</style></head>
<body><table id="t"></table>
<script>
(function(){
var names=['bytes received','bytes sent','flushes','response delay','icmprtt','client cpu all','client cpu qorc',
           'cli_SO_RCVBUF','cli_SO_SNDBUF'];
var t=document.getElementById('t');
names.forEach(function(n){var r=t.insertRow();r.insertCell().textContent=n;var c=r.insertCell();c.className='v';c.id='v-'+n;});
window.log2vue=function(){};
window.host2vue=function(func,json){
  if(func!=='updateStatus')return;
  names.forEach(function(n){
    var o=json[n],v=o&&o.second?o.second[o.second.length-1]:null;
    document.getElementById('v-'+n).textContent=v===null||v===undefined?'-':v;
  });
};
function post(){try{window.webkit.messageHandlers.interOp.postMessage('RequestStatus');}catch(e){}}
post();setInterval(post,1000);
})();
</script></body></html>
)PAGE";
